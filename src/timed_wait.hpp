// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace heartbeat {

enum class WaitResult {
  kElapsed,      // the whole time has passed
  kInterrupted,  // cut short; `left_ns` says what remains
  kRefused,      // the system will not do this kind of wait
};

// Each waits `left_ns` on the monotonic clock and, when cut short, leaves in
// `left_ns` the time that remains. They differ in the system call they use,
// so that a process denied one (by a seccomp profile, say) can use another.
WaitResult sleep_on_monotonic_clock(int64_t& left_ns);
WaitResult sleep_by_nanosleep_call(int64_t& left_ns);
WaitResult wait_in_poll(int64_t& left_ns);

}  // namespace heartbeat
