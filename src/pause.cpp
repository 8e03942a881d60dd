// SPDX-License-Identifier: MIT
#include "pause.hpp"

#include <unistd.h>

#include "timed_wait.hpp"

namespace heartbeat {
namespace {

using TimedWait = WaitResult (*)(int64_t& left_ns);

// In order of preference. The first is the whole of the normal path: one
// relative sleep, with no read of the clock around it. The others stand in
// when a seccomp profile refuses it, as some do on 32-bit ARM for the 64-bit
// time calls.
constexpr TimedWait kTimedWaits[] = {
    sleep_on_monotonic_clock,
    sleep_by_nanosleep_call,
    wait_in_poll,
};

// With no timed wait left, writing the next line early would turn the pause
// into a flood; waiting for a signal keeps the process idle instead.
[[noreturn]] void wait_for_ever() {
  for (;;) {
    // Returns only when a handler has run, and every handler ends the
    // process; should the call itself be refused, there is nothing else
    // left to wait with.
    (void)pause();
  }
}

}  // namespace

void pause_for(int64_t interval_ns) {
  // An interrupted sleep resumes with what was left of it, so it keeps its
  // end. The kernel does the same by itself across a stop and continue.
  int64_t left_ns = interval_ns;
  for (const TimedWait wait : kTimedWaits) {
    WaitResult result = WaitResult::kInterrupted;
    while (result == WaitResult::kInterrupted) {
      result = wait(left_ns);
    }
    if (result == WaitResult::kElapsed) {
      return;
    }
  }
  wait_for_ever();
}

}  // namespace heartbeat
