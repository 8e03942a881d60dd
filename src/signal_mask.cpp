// SPDX-License-Identifier: MIT
// The signal mask and signal handlers, set by the kernel's own calls.
#include "signal_mask.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

// The C library's own return path from a handler, the one its sigaction
// installs: the kernel needs it on some architectures to leave a handler.
extern "C" void __restore_rt();  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace heartbeat {
namespace {

// The kernel's signal set is 64 bits on every architecture built here.
constexpr long kKernelMaskBytes = sizeof(KernelSignalMask);

// The layout the kernel's rt_sigaction takes on every architecture built
// here.
struct KernelSigaction {
  SignalHandler handler;
  unsigned long flags;
  void (*restorer)();
  KernelSignalMask mask;
};

}  // namespace

KernelSignalMask current_signal_mask() {
  KernelSignalMask mask = 0;
  // Reading one's own mask cannot fail with a valid buffer and size.
  (void)syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &mask, kKernelMaskBytes);
  return mask;
}

void set_signal_mask(KernelSignalMask mask) {
  // Cannot fail with a valid buffer and size; SIGKILL and SIGSTOP bits are
  // dropped by the kernel itself.
  (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, kKernelMaskBytes);
}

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

}  // namespace heartbeat
