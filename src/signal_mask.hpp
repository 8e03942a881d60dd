// SPDX-License-Identifier: MIT
#pragma once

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

KernelSignalMask current_signal_mask();
void set_signal_mask(KernelSignalMask mask);

}  // namespace heartbeat
