// SPDX-License-Identifier: MIT
// The pause between two lines: timed waits, checked against witnesses of
// the time that has passed.
#include "pause.hpp"

#include <stddef.h>

#include "endless_wait.hpp"
#include "timed_wait.hpp"

namespace heartbeat {
namespace {

// A way of waiting, and a way to catch its call answered without being
// carried out.
struct TimedWait {
  bool (*wait)(int64_t span_ns);
  bool (*answers_the_impossible)();
};

// In order of preference. The first is the whole of the normal path: one
// relative sleep. The others stand in when a seccomp profile refuses it, as
// some do on 32-bit ARM for the 64-bit time calls, or answers it without
// sleeping.
constexpr TimedWait kTimedWaits[] = {
    {sleep_on_monotonic_clock, clock_nanosleep_answers_the_impossible},
    {sleep_by_nanosleep_call, nanosleep_call_answers_the_impossible},
    {wait_in_poll, poll_answers_the_impossible},
};
constexpr size_t kWays = sizeof kTimedWaits / sizeof kTimedWaits[0];

// A source that says how much time has passed, and the unit it counts in
// (0: to the nanosecond). A wait's own word is no evidence: a profile can make
// a call "succeed" without waiting. Each witness is read by a call of its
// own, so a profile that refuses or fakes one leaves the next.
struct Witness {
  bool (*read)(int64_t& now_ns);
  int64_t unit_ns;
};

// The monotonic clock first: exact, and the normal path's only one.
constexpr Witness kWitnesses[] = {
    {read_monotonic_clock, 0},
    {read_own_timer, 0},
    {read_ticks_since_boot, kTickNs},
    {read_uptime, kUptimeUnitNs},
};
constexpr size_t kWitnessCount = sizeof kWitnesses / sizeof kWitnesses[0];

// A witness found refused or not moving is not asked again: a later pause
// starts with the next one, rather than losing a whole pause to it each time.
size_t& first_trusted_witness() {
  static size_t first = 0;
  return first;
}

// A wait that comes back early having waited less than this counts against
// its way of waiting, whatever it says; at the second such return within a
// pause the next way takes over, so calls that return at once never turn
// into a loop. One cut short after a real wait is taken again for what is
// left: a user-mode emulator cuts a sleep short with EINTR for a signal the
// program ignores, at any moment, the first instant of the sleep included.
constexpr int64_t kShortestRealWaitNs = 1000000;
constexpr int kQuickReturnsPerWay = 2;

enum class Verdict {
  kOver,              // the witness says the time has passed
  kWitnessLost,       // refused, gone back, or stood still through a wait
  kWaitsReturnEarly,  // every way of waiting returns at once, says the witness
};

// Whether the process blocked between the two counts of times_blocked(); true
// where that cannot be told, as a wait's word is then all there is.
bool blocked_or_unknown(long before, long after) { return before < 0 || after > before; }

// Only coarse witnesses need the count to tell a clock that stands still
// from a wait answered at once; an exact clock moves across any call at all.
bool needs_blocking_count(const Witness& witness) { return witness.unit_ns > 0; }

bool stood_still_through_a_wait(const Witness& witness, int64_t moved_ns, bool said_whole_span,
                                long blocked_before) {
  if (moved_ns != 0) {
    return false;
  }
  if (!needs_blocking_count(witness)) {
    return true;
  }
  return said_whole_span && blocked_before >= 0 && times_blocked() > blocked_before;
}

// Waits out `left_ns` as `witness` counts it, and lowers `left_ns` to what it
// has confirmed is still left. A reading in whole units may be up to one unit
// ahead of the time that has passed, so one unit more is waited for.
Verdict pause_by_witness(const Witness& witness, int64_t& left_ns) {
  int64_t began_ns = 0;
  if (!witness.read(began_ns)) {
    return Verdict::kWitnessLost;
  }
  const int64_t share_ns = left_ns;
  int64_t last_ns = began_ns;
  int quick_returns = 0;
  for (size_t way = 0; way < kWays;) {
    const long blocked_before = needs_blocking_count(witness) ? times_blocked() : -1;
    const bool said_whole_span = kTimedWaits[way].wait(left_ns + witness.unit_ns);
    int64_t now_ns = 0;
    if (!witness.read(now_ns)) {
      return Verdict::kWitnessLost;
    }
    const int64_t moved_ns = now_ns - last_ns;
    if (moved_ns < 0 ||
        stood_still_through_a_wait(witness, moved_ns, said_whole_span, blocked_before)) {
      return Verdict::kWitnessLost;
    }
    const int64_t passed_ns = now_ns - began_ns - witness.unit_ns;
    if (passed_ns >= share_ns) {
      return Verdict::kOver;
    }
    left_ns = passed_ns > 0 ? share_ns - passed_ns : share_ns;
    if (moved_ns < kShortestRealWaitNs && ++quick_returns == kQuickReturnsPerWay) {
      ++way;
      quick_returns = 0;
    }
    last_ns = now_ns;
  }
  return Verdict::kWaitsReturnEarly;
}

// With no witness left, a wait's own word ends the pause, as in a program
// that never checks, but only where the process really blocked in it, which a
// call answered at once does not; where even that cannot be told, the word of
// a call that does refuse what the kernel refuses. The whole of what is left
// is waited: the pause may run long, never short.
void pause_on_the_waits_word(int64_t left_ns) {
  for (const TimedWait& way : kTimedWaits) {
    const long blocked_before = times_blocked();
    if (blocked_before < 0 && way.answers_the_impossible()) {
      continue;
    }
    if (way.wait(left_ns) && blocked_or_unknown(blocked_before, times_blocked())) {
      return;
    }
  }
  wait_for_ever();
}

}  // namespace

void pause_for(int64_t interval_ns) {
  int64_t left_ns = interval_ns;
  for (size_t& witness = first_trusted_witness(); witness < kWitnessCount; ++witness) {
    switch (pause_by_witness(kWitnesses[witness], left_ns)) {
      case Verdict::kOver:
        return;
      case Verdict::kWitnessLost:
        continue;
      case Verdict::kWaitsReturnEarly:
        // Nothing would end a pause on time without spinning.
        wait_for_ever();
    }
  }
  pause_on_the_waits_word(left_ns);
}

}  // namespace heartbeat
