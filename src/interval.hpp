// SPDX-License-Identifier: MIT
// The interval between two lines, shortened at compile time for the test build.
#pragma once

#include <stdint.h>

// The test build shortens the interval at compile time; the shipped binary
// has no way to change it at run time.
#ifndef HEARTBEAT_INTERVAL_NS
#define HEARTBEAT_INTERVAL_NS 3600000000000
#endif

namespace heartbeat {

// How long each pause between two lines lasts, on the monotonic clock.
inline constexpr int64_t kHeartbeatIntervalNs = HEARTBEAT_INTERVAL_NS;

}  // namespace heartbeat
