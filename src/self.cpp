// SPDX-License-Identifier: MIT
// The process's knowledge of itself: whether it is PID 1, and how it stops
// itself without naming itself.
#include "self.hpp"

#include <signal.h>
#include <unistd.h>

#include "kernel_timer.hpp"

namespace heartbeat {
namespace {

constexpr pid_t kInitPid = 1;

enum class Identity { kPid1, kOther, kUnknown };

// Written once, before any handler that reads it is installed.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Identity who_runs = Identity::kUnknown;

}  // namespace

void learn_who_runs() {
  // The C library keeps the id it was given at start-up and hands it out
  // without asking the kernel again; a profile that refused that call left
  // it zero or negative. A plausible wrong id cannot be told from a right
  // one, and no signal goes by it.
  const pid_t from_startup = gettid();
  if (from_startup == kInitPid) {
    who_runs = Identity::kPid1;
  } else {
    who_runs = from_startup > 0 ? Identity::kOther : Identity::kUnknown;
  }
}

bool pid1_or_unknown() { return who_runs != Identity::kOther; }

bool pid1_for_certain() { return who_runs == Identity::kPid1; }

void stop_self() {
  // Made at the first stop and kept: every later stop only re-arms it.
  static KernelTimerId stopper = 0;
  static bool made = false;
  if (!made) {
    made = create_monotonic_timer(SIGSTOP, stopper);
    if (!made) {
      return;
    }
  }
  // Refused, there is nothing else to stop with; the caller carries on.
  (void)arm_timer_ns(stopper, 1);
}

}  // namespace heartbeat
