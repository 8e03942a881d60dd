// SPDX-License-Identifier: MIT
#include "signal_mask.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace heartbeat {
namespace {

// The kernel's signal set is 64 bits on every architecture built here.
constexpr long kKernelMaskBytes = sizeof(KernelSignalMask);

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

}  // namespace heartbeat
