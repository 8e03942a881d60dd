// SPDX-License-Identifier: MIT
// Every signal of the disposition table, under each start condition, against
// the shipped binary: what the process does, its exit status, and exactly what
// it writes on stdout and stderr.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// kPending: blocked and already pending when the program starts.
enum class Start { kDefault, kIgnored, kBlocked, kPending };

enum class Outcome {
  kKilled,    // ends, killed by the signal itself
  kReport,    // diagnostic report on stderr, exit status 2
  kNoEffect,  // discarded: stays in its pause, nothing written
  kStops,     // job-control stop, continues on SIGCONT
  kHeld,      // stays pending in the inherited mask, nothing happens
};

struct Row {
  int signo;
  Outcome when_default;
  Outcome when_ignored;
  Outcome when_blocked;
  std::optional<Outcome> when_pending;  // none where the signal cannot be blocked
  const char* report_line;
};

using enum Outcome;

constexpr Row kRows[] = {
    {SIGHUP, kKilled, kNoEffect, kKilled, kKilled, nullptr},
    {SIGINT, kKilled, kNoEffect, kKilled, kKilled, nullptr},
    {SIGTERM, kKilled, kKilled, kKilled, kKilled, nullptr},
    {SIGQUIT, kReport, kReport, kReport, kReport, "SIGQUIT: quit"},
    {SIGILL, kReport, kReport, kReport, kReport, "SIGILL: illegal instruction"},
    {SIGTRAP, kReport, kReport, kReport, kReport, "SIGTRAP: trace trap"},
    {SIGABRT, kReport, kReport, kReport, kReport, "SIGABRT: abort"},
    {SIGBUS, kReport, kReport, kReport, kReport, "SIGBUS: bus error"},
    {SIGFPE, kReport, kReport, kReport, kReport, "SIGFPE: floating-point exception"},
    {SIGSEGV, kReport, kReport, kReport, kReport, "SIGSEGV: segmentation violation"},
    {SIGSTKFLT, kReport, kReport, kReport, kReport, "SIGSTKFLT: stack fault"},
    {SIGSYS, kReport, kReport, kReport, kReport, "SIGSYS: bad system call"},
    {SIGPIPE, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGUSR1, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGUSR2, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGALRM, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGCHLD, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGURG, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGXCPU, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGXFSZ, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGVTALRM, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGPROF, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGWINCH, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGIO, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    {SIGPWR, kNoEffect, kNoEffect, kNoEffect, kNoEffect, nullptr},
    // Job control keeps what the process inherited.
    {SIGTSTP, kStops, kNoEffect, kHeld, kHeld, nullptr},
    {SIGTTIN, kStops, kNoEffect, kHeld, kHeld, nullptr},
    {SIGTTOU, kStops, kNoEffect, kHeld, kHeld, nullptr},
    {SIGCONT, kNoEffect, kNoEffect, kHeld, kHeld, nullptr},
    // Neither can be caught, ignored or blocked: the kernel's action, always.
    {SIGKILL, kKilled, kKilled, kKilled, std::nullopt, nullptr},
    {SIGSTOP, kStops, kStops, kStops, std::nullopt, nullptr},
};

constexpr int kFirstRealtime = 35;
constexpr int kLastRealtime = 64;

struct Case {
  int signo;
  Start start;
  Outcome outcome;
  const char* report_line;
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    cases.push_back({row.signo, Start::kDefault, row.when_default, row.report_line});
    cases.push_back({row.signo, Start::kIgnored, row.when_ignored, row.report_line});
    cases.push_back({row.signo, Start::kBlocked, row.when_blocked, row.report_line});
    if (row.when_pending) {
      cases.push_back({row.signo, Start::kPending, *row.when_pending, row.report_line});
    }
  }
  for (int signo = kFirstRealtime; signo <= kLastRealtime; ++signo) {
    for (Start start : {Start::kDefault, Start::kIgnored, Start::kBlocked, Start::kPending}) {
      cases.push_back({signo, start, Outcome::kNoEffect, nullptr});
    }
  }
  return cases;
}

std::string describe(const Case& param) {
  static constexpr const char* kStartNames[] = {"default", "ignored_at_start", "blocked_at_start",
                                                "pending_at_start"};
  return signal_name(param.signo) + "_" + kStartNames[static_cast<int>(param.start)];
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return describe(info.param); }

void PrintTo(const Case& param, std::ostream* out) { *out << describe(param); }

class SignalDisposition : public ::testing::TestWithParam<Case> {
 protected:
  Child launch() {
    LaunchOptions options = shipped();
    if (GetParam().start == Start::kIgnored) options.ignored = {GetParam().signo};
    if (GetParam().start == Start::kBlocked) options.blocked = {GetParam().signo};
    if (GetParam().start == Start::kPending) {
      options.blocked = {GetParam().signo};
      options.pending = {GetParam().signo};
    }
    return Child::launch(options);
  }

  // Waits until the signal has been dealt with one way or another: no longer
  // pending (or, for kHeld, still pending) with the process back in its pause.
  ::testing::AssertionResult settles(const Child& child, bool still_pending) {
    const uint64_t bit = signal_bit(GetParam().signo);
    const bool settled = wait_until([&] {
      return asleep_in_clock_nanosleep(child.pid()) &&
             ((pending_signals(child.pid()) & bit) != 0) == still_pending;
    });
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "did not settle: state " << process_state(child.pid());
  }
};

TEST_P(SignalDisposition, HasTheExpectedOutcome) {
  const Case& param = GetParam();
  if (under_emulation() && param.signo >= kFirstRealtime) {
    GTEST_SKIP() << "native only: a user-mode emulator keeps the host's first real-time signal "
                    "for itself, so real-time signals reach the program under other numbers";
  }
  const bool fault_signal =
      param.signo == SIGILL || param.signo == SIGFPE || param.signo == SIGSEGV;
  if (under_emulation() && param.start == Start::kPending && fault_signal) {
    GTEST_SKIP() << "native only: a user-mode emulator takes SIGILL, SIGFPE and SIGSEGV for the "
                    "faults of the code it translates, so one pending at exec ends the emulator "
                    "before the program has started";
  }
  Child child = launch();
  // A signal pending at start has been sent by the child to itself, and one
  // that ends the process does so before the start line.
  const bool pending = param.start == Start::kPending;
  const bool ends = param.outcome == Outcome::kKilled || param.outcome == Outcome::kReport;
  const pid_t sender = pending ? child.pid() : getpid();
  if (!(pending && ends)) {
    ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  }
  if (!pending) {
    ASSERT_TRUE(reaches_pause(child));
    child.signal(param.signo);
  }

  switch (param.outcome) {
    case Outcome::kKilled: {
      ASSERT_TRUE(ends_as(child, "killed by " + signal_name(param.signo)));
      EXPECT_EQ(child.rest_of_stdout(), "");
      EXPECT_EQ(child.rest_of_stderr(), "");
      return;
    }
    case Outcome::kReport: {
      ASSERT_TRUE(ends_as(child, "exited with 2"));
      EXPECT_EQ(child.rest_of_stdout(), "");
      const std::string report = child.rest_of_stderr();
      const std::string expected_origin =
          "sent by pid " + std::to_string(sender) + ", uid " + std::to_string(getuid()) + "\n";
      EXPECT_EQ(report, std::string(param.report_line) + "\n" + expected_origin);
      return;
    }
    case Outcome::kNoEffect:
      ASSERT_TRUE(settles(child, /*still_pending=*/false));
      break;
    case Outcome::kHeld:
      ASSERT_TRUE(settles(child, /*still_pending=*/true));
      break;
    case Outcome::kStops:
      ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'T'; }))
          << "not stopped: state " << process_state(child.pid());
      child.signal(SIGCONT);
      ASSERT_TRUE(reaches_pause(child));
      break;
  }
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(AllSignals, SignalDisposition, ::testing::ValuesIn(all_cases()),
                         case_name);

}  // namespace
}  // namespace hbtest
