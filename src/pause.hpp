// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace heartbeat {

// Sleeps until `interval_ns` has passed on the monotonic clock, counted from
// the call, and never less. Time spent stopped counts; time the machine is
// suspended and changes to the wall clock do not.
void pause_for(int64_t interval_ns);

}  // namespace heartbeat
