// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace hbtest {

// The most the shipped binary may weigh, stripped, on every architecture: the
// release suite checks each build against it and the benchmark prints it as
// the size's target.
inline constexpr long kSizeLimitKib = 24;
inline constexpr uintmax_t kSizeLimitBytes = uintmax_t{kSizeLimitKib} * 1024;

}  // namespace hbtest
