// SPDX-License-Identifier: MIT
// Every signal of the disposition table, under each start condition, against
// the shipped binary: what the process does, its exit status, and exactly what
// it writes on stdout and stderr.
#include <unistd.h>

#include <string>
#include <vector>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// Sends one signal to a freshly launched process and checks what becomes of it, once for each
// pairing of signal and start condition. The expectations stand in a table with one outcome per
// start condition; all_cases flattens it into single cases and adds the realtime signals, which
// share one outcome. The fixture launches the process with the signal left alone, ignored or
// blocked, and the test body waits for the start line and the pause before it sends anything.
// Cases in which the process survives finish with one shared check that it still ends quietly on
// SIGTERM.
enum class Start { kDefault, kIgnored, kBlocked };

enum class Outcome {
  kKilled,    // ends, killed by the signal itself
  kReport,    // diagnostic report on stderr, exit status 2
  kNoEffect,  // discarded: stays in its pause, nothing written
  kStops,     // job-control stop, continues on SIGCONT
  kHeld,      // stays pending in the inherited mask, nothing happens
};

// Expected outcomes of one signal, one for each start condition. SIGTSTP, for instance, stops the
// process by default, does nothing if ignored at start and stays pending if blocked at start.
struct Row {
  int signo;
  Outcome when_default;
  Outcome when_ignored;
  Outcome when_blocked;
  // Must be set wherever an outcome is kReport, because the test builds a std::string from it;
  // null in rows that never report.
  const char* report_line;
};

constexpr Row kRows[] = {
    {SIGHUP, Outcome::kKilled, Outcome::kNoEffect, Outcome::kKilled, nullptr},
    {SIGINT, Outcome::kKilled, Outcome::kNoEffect, Outcome::kKilled, nullptr},
    {SIGTERM, Outcome::kKilled, Outcome::kKilled, Outcome::kKilled, nullptr},
    {SIGQUIT, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGQUIT: quit"},
    {SIGILL, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGILL: illegal instruction"},
    {SIGTRAP, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGTRAP: trace trap"},
    {SIGABRT, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGABRT: abort"},
    {SIGBUS, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGBUS: bus error"},
    {SIGFPE, Outcome::kReport, Outcome::kReport, Outcome::kReport,
     "SIGFPE: floating-point exception"},
    {SIGSEGV, Outcome::kReport, Outcome::kReport, Outcome::kReport,
     "SIGSEGV: segmentation violation"},
    {SIGSTKFLT, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGSTKFLT: stack fault"},
    {SIGSYS, Outcome::kReport, Outcome::kReport, Outcome::kReport, "SIGSYS: bad system call"},
    {SIGPIPE, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGUSR1, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGUSR2, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGALRM, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGCHLD, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGURG, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGXCPU, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGXFSZ, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGVTALRM, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGPROF, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGWINCH, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGIO, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    {SIGPWR, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kNoEffect, nullptr},
    // Job control keeps what the process inherited.
    {SIGTSTP, Outcome::kStops, Outcome::kNoEffect, Outcome::kHeld, nullptr},
    {SIGTTIN, Outcome::kStops, Outcome::kNoEffect, Outcome::kHeld, nullptr},
    {SIGTTOU, Outcome::kStops, Outcome::kNoEffect, Outcome::kHeld, nullptr},
    {SIGCONT, Outcome::kNoEffect, Outcome::kNoEffect, Outcome::kHeld, nullptr},
    // Neither can be caught, ignored or blocked: the kernel's action, always.
    {SIGKILL, Outcome::kKilled, Outcome::kKilled, Outcome::kKilled, nullptr},
    {SIGSTOP, Outcome::kStops, Outcome::kStops, Outcome::kStops, nullptr},
};

// Fixed numbers rather than SIGRTMIN, whose value depends on the C library: 34 with glibc, 35 with
// musl.
constexpr int kFirstRealtime = 35;
constexpr int kLastRealtime = 64;

struct Case {
  int signo;
  Start start;
  Outcome outcome;
  const char* report_line;
};

// Three cases per table row, then three per realtime signal: 31 rows give 93 and signals 35 to 64
// give 90, so 183 in all.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    cases.push_back({row.signo, Start::kDefault, row.when_default, row.report_line});
    cases.push_back({row.signo, Start::kIgnored, row.when_ignored, row.report_line});
    cases.push_back({row.signo, Start::kBlocked, row.when_blocked, row.report_line});
  }
  for (int signo = kFirstRealtime; signo <= kLastRealtime; ++signo) {
    for (Start start : {Start::kDefault, Start::kIgnored, Start::kBlocked}) {
      cases.push_back({signo, start, Outcome::kNoEffect, nullptr});
    }
  }
  return cases;
}

// The result becomes part of a test name, so it has to be unique and hold only letters, digits and
// underscores.
std::string describe(const Case& param) {
  // Indexed by the value of Start, so the order here must follow the enumerators.
  static constexpr const char* kStartNames[] = {"default", "ignored_at_start", "blocked_at_start"};
  return signal_name(param.signo) + "_" + kStartNames[static_cast<int>(param.start)];
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return describe(info.param); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& param, std::ostream* out) { *out << describe(param); }

class SignalDisposition : public ::testing::TestWithParam<Case> {
 protected:
  Child launch() {
    LaunchOptions options = shipped();
    if (GetParam().start == Start::kIgnored) options.ignored = {GetParam().signo};
    if (GetParam().start == Start::kBlocked) options.blocked = {GetParam().signo};
    return Child::launch(options);
  }

  // Waits until the signal has been dealt with one way or another: no longer
  // pending (or, for kHeld, still pending) with the process back in its pause.
  ::testing::AssertionResult settles(const Child& child, bool still_pending) {
    const uint64_t bit = signal_bit(GetParam().signo);
    const bool settled = wait_until([&] {
      // Both conditions must hold in the same poll. A process still in its pause with the signal
      // pending has not dealt with it yet, which is the wanted end state only for kHeld.
      return in_pause(child.pid()) && ((pending_signals(child.pid()) & bit) != 0) == still_pending;
    });
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "did not settle: state " << process_state(child.pid());
  }
};

TEST_P(SignalDisposition, HasTheExpectedOutcome) {
  const Case& param = GetParam();
  Child child = launch();
  // Reading the start line and then waiting for the pause keeps the signal from landing while the
  // process is still starting up.
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));

  child.signal(param.signo);

  switch (param.outcome) {
    case Outcome::kKilled: {
      const auto status = child.wait_exit();
      // A fatal assertion, since the next line dereferences the status.
      ASSERT_TRUE(status.has_value()) << "still running";
      EXPECT_EQ(describe_wait_status(*status), "killed by " + signal_name(param.signo));
      EXPECT_EQ(child.rest_of_stdout(), "");
      EXPECT_EQ(child.rest_of_stderr(), "");
      return;
    }
    case Outcome::kReport: {
      const auto status = child.wait_exit();
      ASSERT_TRUE(status.has_value()) << "still running";
      EXPECT_EQ(describe_wait_status(*status), "exited with 2");
      EXPECT_EQ(child.rest_of_stdout(), "");
      const std::string report = child.rest_of_stderr();
      // The signal comes from this test process, so the report has to name its own pid and uid.
      const std::string expected_origin =
          "sent by pid " + std::to_string(getpid()) + ", uid " + std::to_string(getuid()) + "\n";
      // Compares the whole of stderr, so anything beyond these two lines fails as well.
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
      // The stop has to be seen before SIGCONT goes out: SIGCONT discards a stop signal that is
      // still pending, and the process would then never stop.
      ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'T'; }))
          << "not stopped: state " << process_state(child.pid());
      child.signal(SIGCONT);
      ASSERT_TRUE(reaches_pause(child));
      break;
  }
  // Reached only by outcomes that leave the process alive and in its pause; the killed and report
  // cases have returned by now.
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(AllSignals, SignalDisposition, ::testing::ValuesIn(all_cases()),
                         case_name);

}  // namespace
}  // namespace hbtest
