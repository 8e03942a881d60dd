// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <stdint.h>

namespace heartbeat {

// The signal mask as the kernel holds it, one bit a signal (bit 0 is signal
// 1). The C library's own mask calls hide the signals it reserves (32 to 34)
// and its first handler unblocks some of them; these calls go to the kernel
// directly, so those signals can be left as the process inherited them.
using KernelSignalMask = uint64_t;

// The size the kernel's signal calls are given: 64 bits on every architecture
// built here.
inline constexpr long kKernelMaskBytes = sizeof(KernelSignalMask);

constexpr KernelSignalMask signal_bit(int signo) { return KernelSignalMask{1} << (signo - 1); }

// Changes the mask as rt_sigprocmask's `how` says with `signals` (nullptr:
// reads it alone), and returns the mask as it was before, in one call.
KernelSignalMask change_signal_mask(int how, const KernelSignalMask* signals);

inline KernelSignalMask current_signal_mask() { return change_signal_mask(SIG_BLOCK, nullptr); }
inline KernelSignalMask unblock_signals(KernelSignalMask signals) {
  return change_signal_mask(SIG_UNBLOCK, &signals);
}
inline void set_signal_mask(KernelSignalMask mask) { (void)change_signal_mask(SIG_SETMASK, &mask); }

using SignalHandler = void (*)(int signo, siginfo_t* info, void* context);

// Installs `handler` for `signo` by the kernel's call, with SA_SIGINFO, the
// extra `flags`, and `blocked` held while it runs. The C library's sigaction
// unblocks its reserved signals the first time it installs a handler, and a
// signal among them that was pending at launch would then end the process.
void set_handler(int signo, SignalHandler handler, int flags, KernelSignalMask blocked);

// Puts `signo` at SIG_DFL or SIG_IGN (`handler`), which the C library's
// sigaction installs without touching the mask.
void set_plain_action(int signo, void (*handler)(int));

}  // namespace heartbeat
