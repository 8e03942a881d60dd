// SPDX-License-Identifier: MIT
#include "pause.hpp"

#include <errno.h>
#include <time.h>

namespace heartbeat {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

timespec monotonic_now() {
  timespec now{};
  // CLOCK_MONOTONIC cannot fail on Linux; were it to, the zero start would
  // only make this one pause end early.
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec advanced_by(timespec from, int64_t interval_ns) {
  int64_t nanoseconds = from.tv_nsec + interval_ns % kNanosecondsPerSecond;
  from.tv_sec += interval_ns / kNanosecondsPerSecond + nanoseconds / kNanosecondsPerSecond;
  from.tv_nsec = nanoseconds % kNanosecondsPerSecond;
  return from;
}

}  // namespace

void pause_for(int64_t interval_ns) {
  // An absolute deadline makes every resumption after an interruption aim at
  // the same end, so no interruption can stretch or shorten the pause.
  const timespec deadline = advanced_by(monotonic_now(), interval_ns);
  // Only an interruption is retried. The other errors (EINVAL, EFAULT) cannot
  // arise for a valid deadline on the monotonic clock, and ENOTSUP only for
  // other clocks.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace heartbeat
