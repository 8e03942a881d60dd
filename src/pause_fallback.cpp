// SPDX-License-Identifier: MIT
// The pause where its sleep on the monotonic clock is refused, answered
// without sleeping, or cut short: other ways of waiting, checked against other
// witnesses of the time that has passed.
#include "pause_fallback.hpp"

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

// In order of preference. The first is the normal path's sleep (pause.cpp),
// taken again here after it came back early. The others stand in when a
// seccomp profile refuses it, as some do on 32-bit ARM for the 64-bit time
// calls, or answers it without sleeping.
constexpr TimedWait kTimedWaits[] = {
    {sleep_on_monotonic_clock, clock_nanosleep_answers_the_impossible},
    {sleep_by_nanosleep_call, nanosleep_call_answers_the_impossible},
    {wait_in_poll, poll_answers_the_impossible},
};
constexpr size_t kWays = sizeof kTimedWaits / sizeof kTimedWaits[0];
static_assert(kTimedWaits[0].wait == sleep_on_monotonic_clock);

// A source that says how much time has passed, and the unit it counts in
// (0: to the nanosecond). A wait's own word is no evidence: a profile can make
// a call "succeed" without waiting. Each witness is read by a call of its
// own, so a profile that refuses or fakes one leaves the next.
struct Witness {
  bool (*read)(int64_t& now_ns);
  int64_t unit_ns;
};

// The monotonic clock first: exact, and the normal path's only one; here it
// is read only to go on from a sleep on it that came back early.
constexpr Witness kWitnesses[] = {
    {read_monotonic_clock, 0},
    {read_own_timer, 0},
    {read_ticks_since_boot, kTickNs},
    {read_uptime, kUptimeUnitNs},
};
constexpr size_t kWitnessCount = sizeof kWitnesses / sizeof kWitnesses[0];
constexpr size_t kMonotonicClock = 0;
static_assert(kWitnesses[kMonotonicClock].read == read_monotonic_clock);

// A witness found refused or not moving is not asked again: a later pause
// starts with the next one, rather than losing a whole pause to it each time.
// The process's own state, advanced only here.
size_t trusted_witness = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// A wait that comes back early having waited less than kShortestRealWaitNs
// counts against its way of waiting, whatever it says; at the second such
// return within a pause the next way takes over, so calls that return at once
// never turn into a loop. One cut short after a real wait is taken again for
// what is left: a user-mode emulator cuts a sleep short with EINTR for a
// signal the program ignores, at any moment, the first instant of the sleep
// included.
constexpr int kQuickReturnsPerWay = 2;

enum class Verdict {
  kOver,              // the witness says the time has passed
  kWitnessLost,       // refused, gone back, or stood still through a wait
  kWaitsReturnEarly,  // every way of waiting returns at once, says the witness
};

// Whether the count of times the process blocked says anything: read, and
// read by a call that refuses what the kernel refuses. A count answered
// without the call being carried out (0, or one more at each call) cannot
// tell a real wait from a pretended one, and counts neither way.
bool blocking_count_is_real(long before) {
  return before >= 0 && !getrusage_answers_the_impossible();
}

// Only coarse witnesses need more than their reading to tell a clock that
// stands still from a wait answered at once; an exact clock moves across any
// call at all.
bool is_coarse(const Witness& witness) { return witness.unit_ns > 0; }

// A coarse witness that did not move through a wait is given up only where
// the wait is to be believed: it said it waited the whole span (at least one
// unit of the witness), its call refuses what the kernel refuses, and, where
// the blocking count says anything, the process did block in it. Otherwise
// the wait is what returned early.
bool stood_still_through_a_wait(const Witness& witness, int64_t moved_ns, const TimedWait& way,
                                bool said_whole_span, long blocked_before) {
  if (moved_ns != 0) {
    return false;
  }
  if (!is_coarse(witness)) {
    return true;
  }
  if (!said_whole_span || way.answers_the_impossible()) {
    return false;
  }
  return !blocking_count_is_real(blocked_before) || times_blocked() > blocked_before;
}

// One witness's pause so far: where it began, the share of the interval it
// took over, its last reading, and the way of waiting it has come to.
struct WitnessedPause {
  int64_t began_ns = 0;
  int64_t share_ns = 0;
  int64_t last_ns = 0;
  size_t way = 0;
  int quick_returns = 0;
};

// After a wait that left some of the share: lowers `left_ns` to what the
// witness confirms is still left, and counts a return that came back at once.
void count_early_return(WitnessedPause& pause, int64_t now_ns, int64_t moved_ns, int64_t passed_ns,
                        int64_t& left_ns) {
  left_ns = passed_ns > 0 ? pause.share_ns - passed_ns : pause.share_ns;
  if (moved_ns < kShortestRealWaitNs && ++pause.quick_returns == kQuickReturnsPerWay) {
    ++pause.way;
    pause.quick_returns = 0;
  }
  pause.last_ns = now_ns;
}

// Waits out `left_ns` as `witness` counts it, going on from `pause`, and
// lowers `left_ns` to what it has confirmed is still left. A reading in whole
// units may be up to one unit ahead of the time that has passed, so one unit
// more is waited for.
Verdict wait_out(const Witness& witness, WitnessedPause& pause, int64_t& left_ns) {
  while (pause.way < kWays) {
    const TimedWait& way = kTimedWaits[pause.way];
    const long blocked_before = is_coarse(witness) ? times_blocked() : -1;
    const bool said_whole_span = way.wait(left_ns + witness.unit_ns);
    int64_t now_ns = 0;
    if (!witness.read(now_ns)) {
      return Verdict::kWitnessLost;
    }
    const int64_t moved_ns = now_ns - pause.last_ns;
    if (moved_ns < 0 ||
        stood_still_through_a_wait(witness, moved_ns, way, said_whole_span, blocked_before)) {
      return Verdict::kWitnessLost;
    }
    const int64_t passed_ns = now_ns - pause.began_ns - witness.unit_ns;
    if (passed_ns >= pause.share_ns) {
      return Verdict::kOver;
    }
    count_early_return(pause, now_ns, moved_ns, passed_ns, left_ns);
  }
  return Verdict::kWaitsReturnEarly;
}

// The whole of one witness's pause, from its first reading.
Verdict pause_by_witness(const Witness& witness, int64_t& left_ns) {
  WitnessedPause pause{.share_ns = left_ns};
  if (!witness.read(pause.began_ns)) {
    return Verdict::kWitnessLost;
  }
  pause.last_ns = pause.began_ns;
  return wait_out(witness, pause, left_ns);
}

// Whether the process blocked between the two counts: true where the count
// says nothing (refused, or answered without being carried out), as a wait's
// word is then all there is.
bool blocked_or_cannot_tell(long before, long after) {
  return !blocking_count_is_real(before) || after > before;
}

// With no witness left, a wait's own word ends the pause, as in a program
// that never checks, but only from a call that refuses what the kernel
// refuses, and only where the process really blocked in it as far as the
// count can tell; a call answered at once does neither. The whole of what is
// left is waited: the pause may run long, never short.
void pause_on_the_waits_word(int64_t left_ns) {
  for (const TimedWait& way : kTimedWaits) {
    if (way.answers_the_impossible()) {
      continue;
    }
    const long blocked_before = times_blocked();
    if (way.wait(left_ns) && blocked_or_cannot_tell(blocked_before, times_blocked())) {
      return;
    }
  }
  wait_for_ever();
}

// True where the pause is over; false where the witness is lost and the next
// must take over.
bool is_over(Verdict verdict) {
  if (verdict == Verdict::kWaitsReturnEarly) {
    // Nothing would end a pause on time without spinning.
    wait_for_ever();
  }
  return verdict == Verdict::kOver;
}

// Waits out `left_ns` by the first witness still trusted, and by the next
// each time one is lost.
void pause_by_trusted_witnesses(int64_t left_ns) {
  for (; trusted_witness < kWitnessCount; ++trusted_witness) {
    if (is_over(pause_by_witness(kWitnesses[trusted_witness], left_ns))) {
      return;
    }
  }
  pause_on_the_waits_word(left_ns);
}

}  // namespace

bool monotonic_clock_trusted() { return trusted_witness == kMonotonicClock; }

void pause_without_the_clock(int64_t left_ns) {
  if (trusted_witness == kMonotonicClock) {
    ++trusted_witness;
  }
  pause_by_trusted_witnesses(left_ns);
}

void go_on_after_a_short_sleep(int64_t interval_ns, int64_t began_ns, int64_t now_ns) {
  WitnessedPause pause{.began_ns = began_ns, .share_ns = interval_ns, .last_ns = began_ns};
  int64_t left_ns = interval_ns;
  const int64_t moved_ns = now_ns - began_ns;
  count_early_return(pause, now_ns, moved_ns, moved_ns, left_ns);
  if (!is_over(wait_out(kWitnesses[kMonotonicClock], pause, left_ns))) {
    pause_without_the_clock(left_ns);
  }
}

}  // namespace heartbeat
