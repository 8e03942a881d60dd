// SPDX-License-Identifier: MIT
// POSIX timers through the kernel's calls, in the layouts those calls take.
#include "kernel_timer.hpp"

#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace heartbeat {
namespace {

constexpr long long kNanosecondsPerSecond = 1000000000;

// The kernel's sigevent is 64 bytes on every architecture.
constexpr size_t kKernelSigeventSize = 64;
struct KernelSigevent {
  sigval value;
  int signo;
  int notify;
  int reserved[(kKernelSigeventSize - sizeof(sigval) - 2 * sizeof(int)) / sizeof(int)];
};
static_assert(sizeof(KernelSigevent) == kKernelSigeventSize);

// The layout of the original calls: four longs, which hold any span here.
struct KernelItimerspec {
  long interval_sec;
  long interval_nsec;
  long value_sec;
  long value_nsec;
};

// Where time_t is 64 bits on a 32-bit architecture, musl names the original
// calls timer_settime32 and timer_gettime32.
#ifdef SYS_timer_settime
constexpr long kTimerSettimeCall = SYS_timer_settime;
constexpr long kTimerGettimeCall = SYS_timer_gettime;
#else
constexpr long kTimerSettimeCall = SYS_timer_settime32;
constexpr long kTimerGettimeCall = SYS_timer_gettime32;
#endif

}  // namespace

bool create_monotonic_timer(int signo, KernelTimerId& timer) {
  KernelSigevent expiry{};
  expiry.notify = signo == 0 ? SIGEV_NONE : SIGEV_SIGNAL;
  expiry.signo = signo;
  return syscall(SYS_timer_create, CLOCK_MONOTONIC, &expiry, &timer) == 0;
}

bool arm_timer_once(KernelTimerId timer, long seconds, long ns) {
  KernelItimerspec once{};
  once.value_sec = seconds;
  once.value_nsec = ns;
  return syscall(kTimerSettimeCall, timer, 0, &once, nullptr) == 0;
}

bool timer_left(KernelTimerId timer, long long& left_ns) {
  KernelItimerspec now{};
  if (syscall(kTimerGettimeCall, timer, &now) != 0) {
    return false;
  }
  left_ns = static_cast<long long>(now.value_sec) * kNanosecondsPerSecond + now.value_nsec;
  return true;
}

namespace {

// The layout of the interval timer's original calls: four longs, seconds and
// microseconds, which hold any span here.
struct KernelItimerval {
  long interval_sec;
  long interval_usec;
  long value_sec;
  long value_usec;
};

constexpr int kRealTime = 0;  // ITIMER_REAL
constexpr long long kNanosecondsPerMicrosecond = 1000;

}  // namespace

// By the kernel's calls, in their own layout: the C library's would convert
// a 64-bit time_t on 32-bit architectures.
bool arm_interval_timer(long seconds) {
  KernelItimerval once{};
  once.value_sec = seconds;
  return syscall(SYS_setitimer, kRealTime, &once, nullptr) == 0;
}

bool interval_timer_left(long long& left_ns) {
  KernelItimerval now{};
  if (syscall(SYS_getitimer, kRealTime, &now) != 0) {
    return false;
  }
  left_ns = static_cast<long long>(now.value_sec) * kNanosecondsPerSecond +
            static_cast<long long>(now.value_usec) * kNanosecondsPerMicrosecond;
  return true;
}

}  // namespace heartbeat
