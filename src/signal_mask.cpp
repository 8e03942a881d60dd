// SPDX-License-Identifier: MIT
// The signal mask read and set through the system call, so that the C library's
// reserved signals stay as the process inherited them.
#include "signal_mask.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace heartbeat {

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

}  // namespace heartbeat
