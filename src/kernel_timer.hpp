// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <time.h>

namespace heartbeat {

// POSIX timers by the kernel's own calls. The C library's timer_create would
// bring in its thread-notification machinery, several KiB of the binary for
// a notification never asked for; the kernel's call needs none.
using KernelTimerId = int;

// Creates a timer on the monotonic clock that sends `signo` when it expires,
// or, with `signo` 0, notifies nobody at all. False where that is refused.
bool create_monotonic_timer(int signo, KernelTimerId& timer);

// Arms `timer` once, to expire `seconds` (or `ns`) from now. False where
// refused.
bool arm_timer_once(KernelTimerId timer, long seconds, long ns);
inline bool arm_timer(KernelTimerId timer, long seconds) {
  return arm_timer_once(timer, seconds, 0);
}
inline bool arm_timer_ns(KernelTimerId timer, long ns) { return arm_timer_once(timer, 0, ns); }

// How long `timer` has left before it expires, in nanoseconds. False where
// that cannot be read.
bool timer_left(KernelTimerId timer, long long& left_ns);

// The process's interval timer of real time, which sends SIGALRM, armed
// once to expire `seconds` from now, and what it has left; false where
// refused.
bool arm_interval_timer(long seconds);
bool interval_timer_left(long long& left_ns);

}  // namespace heartbeat
