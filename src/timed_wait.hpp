// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace heartbeat {

// Each waits `span_ns` on the monotonic clock, each with another system call,
// so that a process denied one (by a seccomp profile, say) can use another.
// What they return is only the call's own word that the whole span has
// passed: a profile can make a call "succeed" without waiting, so a caller
// that must not end early checks with the clock.
bool sleep_on_monotonic_clock(int64_t span_ns);
bool sleep_by_nanosleep_call(int64_t span_ns);
bool wait_in_poll(int64_t span_ns);

// The monotonic clock by system call; false where that call is refused.
bool read_monotonic_clock(int64_t& now_ns);

// How many times the process has blocked so far (voluntary context switches),
// or -1 where that cannot be read. A call answered without being carried out
// returns without blocking, so this tells a real wait from a pretended one
// where the clock cannot be read.
long times_blocked();

}  // namespace heartbeat
