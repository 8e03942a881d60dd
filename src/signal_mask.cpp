// SPDX-License-Identifier: MIT
// The signal mask and signal handlers, set by the kernel's own calls.
#include "signal_mask.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef __GLIBC__
// The C library's own return path from a handler, the one its sigaction
// installs: the kernel needs it on some architectures to leave a handler.
extern "C" void __restore_rt();  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

namespace heartbeat {
namespace {

// The layout the kernel's rt_sigaction takes on every architecture built
// here.
struct KernelSigaction {
  SignalHandler handler;
  unsigned long flags;
  void (*restorer)();
  KernelSignalMask mask;
};

}  // namespace

KernelSignalMask change_signal_mask(int how, const KernelSignalMask* signals) {
  KernelSignalMask before = 0;
  // Cannot fail with valid buffers and size; SIGKILL and SIGSTOP bits are
  // dropped by the kernel itself.
  (void)syscall(SYS_rt_sigprocmask, how, signals, &before, kKernelMaskBytes);
  return before;
}

void set_plain_action(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  (void)sigemptyset(&action.sa_mask);
  // sigaction fails only for a signal number that cannot be caught or does
  // not exist; every caller passes a valid one, so the result carries nothing.
  (void)sigaction(signo, &action, nullptr);
}

#ifdef __GLIBC__
// glibc, used only by the benchmark's comparison build, leaves the mask alone
// when it installs a handler, and keeps its return path to itself.
void set_handler(int signo, SignalHandler handler, int flags, KernelSignalMask blocked) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = flags | SA_SIGINFO;
  (void)sigemptyset(&action.sa_mask);
  constexpr int kSignals = 64;
  for (int signo_in_mask = 1; signo_in_mask <= kSignals; ++signo_in_mask) {
    if ((blocked & signal_bit(signo_in_mask)) != 0) {
      // glibc refuses its own reserved signals here; they stay unblocked.
      (void)sigaddset(&action.sa_mask, signo_in_mask);
    }
  }
  // As below: every caller passes a signal that can be caught.
  (void)sigaction(signo, &action, nullptr);
}
#else
void set_handler(int signo, SignalHandler handler, int flags, KernelSignalMask blocked) {
  KernelSigaction action{};
  action.handler = handler;
  action.flags = static_cast<unsigned long>(flags) | SA_SIGINFO | SA_RESTORER;
  action.restorer = __restore_rt;
  action.mask = blocked;
  // Fails only for a signal that cannot be caught or does not exist, and
  // every caller passes one that can.
  (void)syscall(SYS_rt_sigaction, signo, &action, nullptr, kKernelMaskBytes);
}
#endif

}  // namespace heartbeat
