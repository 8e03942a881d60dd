// SPDX-License-Identifier: MIT
// The pause between two lines as it goes when nothing is refused: the
// monotonic clock read, a sleep on it, the clock read again. Anything else
// goes on in pause_fallback.cpp.
#include "pause.hpp"

#include "pause_fallback.hpp"
#include "timed_wait.hpp"

namespace heartbeat {

void pause_for(int64_t interval_ns) {
  int64_t began_ns = 0;
  if (!monotonic_clock_trusted() || !read_monotonic_clock(began_ns)) {
    pause_without_the_clock(interval_ns);
    return;
  }
  // What the sleep says is not taken on trust: the clock is the judge.
  (void)sleep_on_monotonic_clock(interval_ns);
  int64_t now_ns = 0;
  if (!read_monotonic_clock(now_ns) || now_ns <= began_ns) {
    // Refused, gone back, or stood still through a sleep.
    pause_without_the_clock(interval_ns);
    return;
  }
  if (now_ns - began_ns < interval_ns) {
    // Cut short, or answered without sleeping at all.
    go_on_after_a_short_sleep(interval_ns, began_ns, now_ns);
  }
}

}  // namespace heartbeat
