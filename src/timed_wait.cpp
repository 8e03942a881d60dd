// SPDX-License-Identifier: MIT
// The timed waits the pause falls back on when its sleep is refused.
#include "timed_wait.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include "kernel_timer.hpp"

namespace heartbeat {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;
// One poll timeout in milliseconds must fit an int; a longer span is not
// waited whole, and the poll says it is not.
constexpr int64_t kLongestPollMs = 1000LL * 60 * 60 * 24;

timespec to_timespec(int64_t ns) {
  timespec span{};
  span.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
  span.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
  return span;
}

// The layout the kernel's original nanosleep and clock_gettime calls take on
// every architecture: two longs.
struct KernelTimespec {
  long tv_sec;
  long tv_nsec;
};

// Where time_t is 64 bits on a 32-bit architecture, musl names the original
// call clock_gettime32.
#ifdef SYS_clock_gettime
constexpr long kClockGettimeCall = SYS_clock_gettime;
#else
constexpr long kClockGettimeCall = SYS_clock_gettime32;
#endif

// Any layout the calls here take: the two longs above, the two 64-bit fields
// of the newer 32-bit calls below, or the C library's own timespec.
template <typename Span>
int64_t to_ns(const Span& span) {
  return static_cast<int64_t>(span.tv_sec) * kNanosecondsPerSecond + span.tv_nsec;
}

}  // namespace

// Through the system call, not through the C library: the library would read
// it from the vDSO, whose data pages would then stay mapped and resident for
// the rest of the process's life.
bool read_monotonic_clock(int64_t& now_ns) {
#ifdef SYS_clock_gettime64
  // 32-bit architectures: the 64-bit time call first, the old one if the
  // kernel predates it.
  struct {
    int64_t tv_sec;
    int64_t tv_nsec;
  } wide{};
  if (syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &wide) == 0) {
    now_ns = to_ns(wide);
    return true;
  }
#endif
  KernelTimespec now{};
  if (syscall(kClockGettimeCall, CLOCK_MONOTONIC, &now) != 0) {
    return false;
  }
  now_ns = to_ns(now);
  return true;
}

// Armed for 68 years, the longest a 32-bit count of seconds holds: it never
// expires in the life of the process. Made at the first read, and again at a
// later one where that failed.
bool read_own_timer(int64_t& now_ns) {
  constexpr long kLongestSeconds = 0x7fffffff;
  static KernelTimerId timer = 0;
  static bool armed = false;
  if (!armed) {
    armed = create_monotonic_timer(0, timer) && arm_timer(timer, kLongestSeconds);
    if (!armed) {
      return false;
    }
  }
  long long left_ns = 0;
  if (!timer_left(timer, left_ns)) {
    return false;
  }
  now_ns = static_cast<int64_t>(kLongestSeconds) * kNanosecondsPerSecond - left_ns;
  return true;
}

// The kernel counts these ticks at USER_HZ, 100 a second on every
// architecture built here. A value that the C library takes for an error
// (a few seconds' worth once in years, where the count wraps) is skipped.
bool read_ticks_since_boot(int64_t& now_ns) {
  tms unused{};
  const long ticks = syscall(SYS_times, &unused);
  if (ticks == -1) {
    return false;
  }
  now_ns = static_cast<int64_t>(ticks) * kTickNs;
  return true;
}

bool read_uptime(int64_t& now_ns) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    return false;
  }
  now_ns = static_cast<int64_t>(info.uptime) * kUptimeUnitNs;
  return true;
}

bool sleep_on_monotonic_clock(int64_t span_ns) {
  const timespec request = to_timespec(span_ns);
  return clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr) == 0;
}

// The kernel measures nanosleep on the monotonic clock too. Called directly,
// because the C library routes nanosleep through clock_nanosleep, the very
// call that may have been refused.
bool sleep_by_nanosleep_call(int64_t span_ns) {
  const timespec span = to_timespec(span_ns);
  const KernelTimespec request{static_cast<long>(span.tv_sec), span.tv_nsec};
  return syscall(SYS_nanosleep, &request, nullptr) == 0;
}

// A poll on no descriptors, for its timeout alone, rounded up to whole
// milliseconds so that it never ends short.
bool wait_in_poll(int64_t span_ns) {
  const int64_t rounded_up_ms =
      (span_ns + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  const int timeout_ms =
      static_cast<int>(rounded_up_ms < kLongestPollMs ? rounded_up_ms : kLongestPollMs);
  return poll(nullptr, 0, timeout_ms) == 0 && timeout_ms == rounded_up_ms;
}

bool clock_nanosleep_answers_the_impossible() {
  const timespec impossible{0, static_cast<long>(kNanosecondsPerSecond)};
  return clock_nanosleep(CLOCK_MONOTONIC, 0, &impossible, nullptr) == 0;
}

bool nanosleep_call_answers_the_impossible() {
  const KernelTimespec impossible{0, static_cast<long>(kNanosecondsPerSecond)};
  return syscall(SYS_nanosleep, &impossible, nullptr) == 0;
}

bool poll_answers_the_impossible() {
  // More descriptors than any process may have open (at most 2^30): EINVAL
  // from a kernel, before it reads a single entry. Held where the compiler
  // cannot see it, as it would take the count for the array's size.
  const volatile nfds_t too_many = static_cast<nfds_t>(1) << 31U;
  pollfd one{-1, 0, 0};
  return poll(&one, too_many, 0) == 0;
}

bool getrusage_answers_the_impossible() {
  constexpr int kNobody = 0x7fff;
  rusage usage{};
  return getrusage(kNobody, &usage) == 0;
}

long times_blocked() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return -1;
  }
  return usage.ru_nvcsw;
}

}  // namespace heartbeat
