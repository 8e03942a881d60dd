// SPDX-License-Identifier: MIT
#include "pause.hpp"

#include "endless_wait.hpp"
#include "timed_wait.hpp"

namespace heartbeat {
namespace {

using TimedWait = bool (*)(int64_t span_ns);

// In order of preference. The first is the whole of the normal path: one
// relative sleep. The others stand in when a seccomp profile refuses it, as
// some do on 32-bit ARM for the 64-bit time calls, or answers it without
// sleeping. Each is tried once per pause: a wait that comes back before the
// time is up, whatever it says, is not to be trusted again within it, so
// nothing here can turn into a loop of calls that return at once.
constexpr TimedWait kTimedWaits[] = {
    sleep_on_monotonic_clock,
    sleep_by_nanosleep_call,
    wait_in_poll,
};

// Two reads of the clock, before and after the sleep, are all the normal
// path adds to it. A stop and continue resumes the sleep inside the kernel,
// so a sleep whose end passed while stopped comes back at once, and the clock
// says the pause is over.
void pause_by_the_clock(int64_t began_ns, int64_t interval_ns) {
  int64_t left_ns = interval_ns;
  for (const TimedWait wait : kTimedWaits) {
    // What the call says is no evidence: the clock decides.
    (void)wait(left_ns);
    int64_t now_ns = 0;
    // A read refused now, having worked before, leaves the pause not known
    // to be over: the next wait takes the time last known to be left.
    if (read_monotonic_clock(now_ns)) {
      left_ns = interval_ns - (now_ns - began_ns);
      if (left_ns <= 0) {
        return;
      }
    }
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
