// SPDX-License-Identifier: MIT
// The two lines the program writes, `start` and `alive`.
#pragma once

namespace heartbeat {

// Each line is one constant buffer, text and line feed together, so that it
// leaves the process in a single write request.
inline constexpr char kStartLine[] = "start\n";
inline constexpr char kAliveLine[] = "alive\n";

}  // namespace heartbeat
