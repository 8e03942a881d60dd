// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace heartbeat {

// A wait that returns sooner than this is taken for one that did not wait.
inline constexpr int64_t kShortestRealWaitNs = 1000000;  // 1 ms

// False once the monotonic clock has been found refused or not moving: a
// later pause starts with the next witness of elapsed time rather than losing
// a whole pause to the clock each time.
bool monotonic_clock_trusted();

// Pauses for `left_ns` with the monotonic clock given up for good (if it was
// not already): by the other witnesses in turn, the other ways of waiting,
// and as a last resort the waits' own word.
void pause_without_the_clock(int64_t left_ns);

// Goes on with a pause of `interval_ns` whose first sleep on the monotonic
// clock ended early: the clock read `began_ns` before it and `now_ns`, later
// but short of the interval, after it. Counts that sleep as the first return
// of the first way of waiting, as it would any other.
void go_on_after_a_short_sleep(int64_t interval_ns, int64_t began_ns, int64_t now_ns);

}  // namespace heartbeat
