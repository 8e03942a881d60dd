// SPDX-License-Identifier: MIT
// The ways the process ends itself: by a signal the kernel sends it, or as
// PID 1 with 128 + the signal's number.
#include "ending.hpp"

#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include "kernel_timer.hpp"
#include "self.hpp"
#include "signal_mask.hpp"
#include "timed_wait.hpp"

namespace heartbeat {
namespace {

// The status a shell reports for a process killed by a signal.
constexpr int kExitStatusSignalBase = 128;
// How long a signal from a timer armed to expire at once is waited for: the
// kernel delivers it within microseconds, and one that is dropped never
// comes.
constexpr int64_t kTimerSignalWaitNs = 100000000;  // 100 ms

}  // namespace

void exit_as_killed_by(int signo) { _exit(kExitStatusSignalBase + signo); }

void let_signal_end_the_process(int signo) {
  set_plain_action(signo, SIG_DFL);
  sigset_t only_this;
  (void)sigemptyset(&only_this);
  (void)sigaddset(&only_this, signo);
  // Cannot fail for a valid signal number and a valid set.
  (void)pthread_sigmask(SIG_UNBLOCK, &only_this, nullptr);
}

void ignore_signal_again(int signo) { set_plain_action(signo, SIG_IGN); }

void end_by_signal_from_a_timer(int signo) {
  // As PID 1 the kernel drops the signal: nothing to wait for.
  if (!pid1_for_certain()) {
    let_signal_end_the_process(signo);
    KernelTimerId timer = 0;
    if (create_monotonic_timer(signo, timer) && arm_timer_ns(timer, 1)) {
      // The signal ends the process inside this wait; what the wait says is
      // not needed, only that some time is given to it.
      (void)sleep_on_monotonic_clock(kTimerSignalWaitNs);
    }
  }
  exit_as_killed_by(signo);
}

}  // namespace heartbeat
