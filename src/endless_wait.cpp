// SPDX-License-Identifier: MIT
// The ways to block for good, where no timed wait is left.
#include "endless_wait.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "signal_mask.hpp"

namespace heartbeat {
namespace {

// FUTEX_WAIT | FUTEX_PRIVATE_FLAG: the C library has no header for them.
constexpr int kFutexWaitPrivate = 128;

// With the mask as it is, so that no signal blocked now can act in the wait.
void block_in_sigsuspend() {
  const KernelSignalMask mask = current_signal_mask();
  (void)syscall(SYS_rt_sigsuspend, &mask, kKernelMaskBytes);
}

// For none of the signals, with no timeout: it returns only when a signal is
// delivered instead.
void block_in_sigtimedwait() {
  const KernelSignalMask none = 0;
  (void)syscall(SYS_rt_sigtimedwait, &none, nullptr, nullptr, kKernelMaskBytes);
}

// On a word that nothing ever changes or wakes, with no timeout.
void block_on_futex() {
  static int never_woken = 0;
  (void)syscall(SYS_futex, &never_woken, kFutexWaitPrivate, 0, nullptr);
}

// On some architectures the C library makes this a ppoll with no timeout.
void block_in_pause() { (void)pause(); }

using EndlessWait = void (*)();

constexpr EndlessWait kEndlessWaits[] = {
    block_in_sigsuspend,
    block_in_sigtimedwait,
    block_on_futex,
    block_in_pause,
};

}  // namespace

void wait_for_ever() {
  for (;;) {
    // None of them returns when it really blocks; what each one returns
    // carries nothing, so it is discarded.
    for (const EndlessWait wait : kEndlessWaits) {
      wait();
    }
    // A stopped process uses no CPU; SIGKILL ends it at once, and an ending
    // signal sent while it is stopped takes effect once it is continued. Sent
    // with kill, not raise, which would hold every other signal blocked for
    // as long as the process stays stopped. As PID 1 the kernel ignores the
    // stop, and there is nothing left to try.
    (void)kill(getpid(), SIGSTOP);
  }
}

}  // namespace heartbeat
