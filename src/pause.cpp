// SPDX-License-Identifier: MIT
// The pause between two lines on the monotonic clock, and the fallbacks it takes.
#include "pause.hpp"

#include <stddef.h>

#include "endless_wait.hpp"
#include "timed_wait.hpp"

namespace heartbeat {
namespace {

using TimedWait = bool (*)(int64_t span_ns);

// In order of preference. The first is the whole of the normal path: one
// relative sleep. The others stand in when a seccomp profile refuses it, as
// some do on 32-bit ARM for the 64-bit time calls, or answers it without
// sleeping.
constexpr TimedWait kTimedWaits[] = {
    sleep_on_monotonic_clock,
    sleep_by_nanosleep_call,
    wait_in_poll,
};

// A wait that comes back early having waited less than this counts against
// its way of waiting, whatever it says; at the second such return within a
// pause the next way takes over, so calls that return at once never turn
// into a loop. One cut short after a real wait is taken again for what is
// left: a user-mode emulator cuts a sleep short with EINTR for a signal the
// program ignores, at any moment, the first instant of the sleep included.
constexpr int64_t kShortestRealWaitNs = 1000000;
constexpr int kQuickReturnsPerWay = 2;

// Two reads of the clock, before and after the sleep, are all the normal
// path adds to it. A stop and continue resumes the sleep inside the kernel,
// so a sleep whose end passed while stopped comes back at once, and the clock
// says the pause is over.
void pause_by_the_clock(int64_t began_ns, int64_t interval_ns) {
  int64_t left_ns = interval_ns;
  int64_t waited_from_ns = began_ns;
  constexpr size_t kWays = sizeof kTimedWaits / sizeof kTimedWaits[0];
  int quick_returns = 0;
  for (size_t way = 0; way < kWays;) {
    // What the call says is no evidence: the clock decides.
    (void)kTimedWaits[way](left_ns);
    int64_t now_ns = 0;
    // A read refused now, having worked before, leaves the pause not known
    // to be over: the next wait takes the time last known to be left.
    if (!read_monotonic_clock(now_ns)) {
      ++way;
      quick_returns = 0;
      continue;
    }
    left_ns = interval_ns - (now_ns - began_ns);
    if (left_ns <= 0) {
      return;
    }
    if (now_ns - waited_from_ns < kShortestRealWaitNs && ++quick_returns == kQuickReturnsPerWay) {
      ++way;
      quick_returns = 0;
    }
    waited_from_ns = now_ns;
  }
  wait_for_ever();
}

// Without the clock, a wait's own word ends the pause only where the process
// really blocked in it, which a call answered at once by a seccomp profile
// does not. The whole interval is waited each time: the pause may run long,
// but never short.
void pause_without_the_clock(int64_t interval_ns) {
  for (const TimedWait wait : kTimedWaits) {
    const long blocked_before = times_blocked();
    if (wait(interval_ns) && blocked_before >= 0 && times_blocked() > blocked_before) {
      return;
    }
  }
  wait_for_ever();
}

}  // namespace

void pause_for(int64_t interval_ns) {
  int64_t began_ns = 0;
  if (read_monotonic_clock(began_ns)) {
    pause_by_the_clock(began_ns, interval_ns);
  } else {
    pause_without_the_clock(interval_ns);
  }
}

}  // namespace heartbeat
