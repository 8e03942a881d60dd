// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

// The test build shortens the interval at compile time; the shipped binary
// has no way to change it at run time.
#ifndef HEARTBEAT_INTERVAL_NS
#define HEARTBEAT_INTERVAL_NS 3600000000000
#endif

namespace heartbeat {

// Each line is one constant buffer, text and line feed together, so that it
// leaves the process in a single write request.
inline constexpr char kStartLine[] = "start\n";
inline constexpr char kAliveLine[] = "alive\n";

inline constexpr int64_t kHeartbeatIntervalNs = HEARTBEAT_INTERVAL_NS;

}  // namespace heartbeat
