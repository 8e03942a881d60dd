// SPDX-License-Identifier: MIT
#include "timed_wait.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace heartbeat {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;
// One poll timeout in milliseconds must fit an int; a longer wait is taken in
// several polls.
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

// Any of the layouts above or the C library's own timespec.
template <typename Span>
int64_t to_ns(const Span& span) {
  return static_cast<int64_t>(span.tv_sec) * kNanosecondsPerSecond + span.tv_nsec;
}

// Reads the monotonic clock through the system call, not through the C
// library: the library would read it from the vDSO, whose data pages would
// then stay mapped and resident for the rest of the process's life.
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

WaitResult outcome_of_failed_wait(int error) {
  return error == EINTR ? WaitResult::kInterrupted : WaitResult::kRefused;
}

}  // namespace

WaitResult sleep_on_monotonic_clock(int64_t& left_ns) {
  const timespec request = to_timespec(left_ns);
  timespec remaining{};
  const int error = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining);
  if (error == 0) {
    return WaitResult::kElapsed;
  }
  if (error == EINTR) {
    left_ns = to_ns(remaining);
  }
  return outcome_of_failed_wait(error);
}

// The kernel measures nanosleep on the monotonic clock too. Called directly,
// because the C library routes nanosleep through clock_nanosleep, the very
// call that may have been refused.
WaitResult sleep_by_nanosleep_call(int64_t& left_ns) {
  const timespec span = to_timespec(left_ns);
  const KernelTimespec request{static_cast<long>(span.tv_sec), span.tv_nsec};
  KernelTimespec remaining{};
  if (syscall(SYS_nanosleep, &request, &remaining) == 0) {
    return WaitResult::kElapsed;
  }
  const int error = errno;
  if (error == EINTR) {
    left_ns = to_ns(remaining);
  }
  return outcome_of_failed_wait(error);
}

// A poll on no descriptors, for its timeout alone. Its result is checked
// against the clock where the clock can be read; where it cannot, a timeout
// counts as the whole time and an interruption as none of it, so the wait may
// run long but never short.
WaitResult wait_in_poll(int64_t& left_ns) {
  int64_t before_ns = 0;
  const bool clock_readable = read_monotonic_clock(before_ns);
  const int64_t rounded_up_ms =
      (left_ns + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  const int timeout_ms =
      static_cast<int>(rounded_up_ms < kLongestPollMs ? rounded_up_ms : kLongestPollMs);
  const int ready = poll(nullptr, 0, timeout_ms);
  if (ready < 0 && errno != EINTR) {
    return WaitResult::kRefused;
  }
  int64_t after_ns = 0;
  if (clock_readable && read_monotonic_clock(after_ns)) {
    left_ns -= after_ns - before_ns;
  } else if (ready == 0) {
    left_ns -= static_cast<int64_t>(timeout_ms) * kNanosecondsPerMillisecond;
  }
  return left_ns <= 0 ? WaitResult::kElapsed : WaitResult::kInterrupted;
}

}  // namespace heartbeat
