// SPDX-License-Identifier: MIT
// heartbeat as PID 1 of its own PID namespace, where the kernel drops every
// signal whose action is the default: it must still end on TERM, INT, HUP and
// a broken pipe, and reap the orphans it adopts.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/ending_signals.hpp"
#include "support/heartbeat.hpp"
#include "support/report_deadline.hpp"
#include "support/tight_stack.hpp"

namespace hbtest {
namespace {

// The process's pid in each namespace it belongs to, outermost first.
std::string namespace_pids(pid_t pid) { return proc_value(proc_path(pid, "status"), "NSpid"); }

class AsPid1 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "creating a PID namespace needs root";
  }

  void TearDown() override {
    // unshare runs with --kill-child, so killing it kills heartbeat, and with
    // it every process of the namespace; the Child then reaps unshare.
    unshare_.reset();
  }

  // Starts heartbeat through `unshare --pid --fork`, so that it is PID 1 of a
  // new namespace whose life is tied to unshare's; the exit status of unshare
  // is heartbeat's.
  void launch_in_namespace(LaunchOptions options) {
    std::vector<std::string> command = options.launcher;
    command.push_back(options.binary);
    options.launcher.clear();
    options.binary = HEARTBEAT_UNSHARE;
    options.args = {"--pid", "--fork", "--kill-child", "--"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    unshare_.emplace(Child::launch(options));
  }

  // As above, and finds heartbeat's pid as seen from this namespace.
  void start(const LaunchOptions& options) {
    launch_in_namespace(options);
    ASSERT_TRUE(wait_until([&] { return children_of(unshare_->pid()).size() == 1; }));
    heartbeat_ = children_of(unshare_->pid()).front();
  }

  std::optional<Child> unshare_;
  pid_t heartbeat_ = -1;
};

TEST_F(AsPid1, RunsAsPidOneOfItsNamespace) {
  start(shipped());
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);
  std::string expected = "\t";
  expected += std::to_string(heartbeat_);
  expected += "\t1";
  EXPECT_EQ(namespace_pids(heartbeat_), expected);
}

struct EndingCase {
  const char* name;
  int signo;
  bool ignored_at_start;
  // The status once the signal has been sent; 0 where it has no effect, and
  // then SIGTERM must still end the process with 143.
  int exit_status;
  // Launched with its stack nearly used up (support/tight_stack.hpp): the
  // ending runs on a stack of its own, as the report does.
  bool on_a_tight_stack = false;
};

void PrintTo(const EndingCase& param, std::ostream* out) { *out << param.name; }

class AsPid1Ending : public AsPid1, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The limit is set by prlimit for heartbeat alone: unshare, on the same
  // stack, would leave it room to spare.
  static LaunchOptions tight_for_heartbeat_alone(size_t environment_bytes) {
    LaunchOptions options = on_a_tight_stack(environment_bytes);
    options.launcher.insert(
        options.launcher.begin(),
        {HEARTBEAT_PRLIMIT, "--stack=" + std::to_string(*options.stack_limit), "--"});
    options.stack_limit.reset();
    return options;
  }

  bool starts_on_a_tight_stack(size_t environment_bytes) {
    launch_in_namespace(tight_for_heartbeat_alone(environment_bytes));
    const bool started = unshare_->read_stdout(kLineSize, Duration{1000}) == kStartLine;
    unshare_.reset();
    return started;
  }

  LaunchOptions launched_as_the_case_says() {
    if (!GetParam().on_a_tight_stack) return shipped();
    return tight_for_heartbeat_alone(largest_environment_that_starts(
        [this](size_t bytes) { return starts_on_a_tight_stack(bytes); }));
  }
};

TEST_P(AsPid1Ending, EndsWithinASecondWithTheShellStatusOfTheSignal) {
  const EndingCase& param = GetParam();
  if (param.on_a_tight_stack && under_emulation()) {
    GTEST_SKIP() << "native only: the emulator gives the program a stack of its own, whatever "
                    "RLIMIT_STACK says";
  }
  LaunchOptions options = launched_as_the_case_says();
  if (param.ignored_at_start) options.ignored = {param.signo};
  start(options);
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(heartbeat_));

  kill(heartbeat_, param.signo);
  int expected_status = param.exit_status;
  if (expected_status == 0) {
    ASSERT_TRUE(wait_until([&] {
      return asleep_in_clock_nanosleep(heartbeat_) &&
             (pending_signals(heartbeat_) & signal_bit(param.signo)) == 0;
    })) << "did not go on after "
        << signal_name(param.signo);
    kill(heartbeat_, SIGTERM);
    expected_status = 128 + SIGTERM;
  }
  // Within a second of the ending signal.
  ASSERT_TRUE(ends_as(*unshare_, "exited with " + std::to_string(expected_status), Duration{1000}));
  EXPECT_EQ(unshare_->rest_of_stdout(), "");
  EXPECT_EQ(unshare_->rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AsPid1Ending,
    ::testing::Values(EndingCase{"SIGTERM", SIGTERM, false, 143},
                      EndingCase{"SIGINT", SIGINT, false, 130},
                      EndingCase{"SIGHUP", SIGHUP, false, 129},
                      EndingCase{"SIGTERM_ignored_at_start", SIGTERM, true, 143},
                      EndingCase{"SIGINT_ignored_at_start", SIGINT, true, 0},
                      EndingCase{"SIGHUP_ignored_at_start", SIGHUP, true, 0},
                      EndingCase{"SIGTERM_on_a_tight_stack", SIGTERM, false, 143, true}),
    NamedAfterField());

// As PID 1 the ending signals are caught, since the kernel would drop their
// default action, and SIGTTOU at its default is ignored, since the kernel
// would drop it too, while holding back a background write for ever.
TEST_F(AsPid1, CatchesTheEndingSignalsAndIgnoresSigttou) {
  if (under_emulation()) {
    GTEST_SKIP() << "native only: under a user-mode emulator /proc shows the emulator's own "
                    "signal dispositions, not the program's";
  }
  start(shipped());
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);
  const uint64_t caught = signal_set(heartbeat_, "SigCgt");
  for (const int signo : ending_signals()) {
    EXPECT_NE(caught & signal_bit(signo), 0U) << signal_name(signo) << " is not caught";
  }
  EXPECT_NE(signal_set(heartbeat_, "SigIgn") & signal_bit(SIGTTOU), 0U);
}

// The kernel gives a sender outside the namespace as pid 0; the report says
// so in words.
TEST_F(AsPid1, ReportNamesASenderOutsideTheNamespaceInWords) {
  start(shipped());
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(heartbeat_));
  ASSERT_EQ(kill(heartbeat_, SIGQUIT), 0);
  ASSERT_TRUE(ends_as(*unshare_, "exited with 2"));
  EXPECT_EQ(unshare_->rest_of_stdout(), "");
  EXPECT_EQ(unshare_->rest_of_stderr(),
            "SIGQUIT: quit\nsent from outside this PID namespace as uid " +
                std::to_string(getuid()) + ", or sender details were dropped\n");
}

// As PID 1 the report's deadline cannot be SIGKILL, which the kernel drops
// there: it gives up with status 2 at its deadline, and a SIGALRM from a
// process, which carries the deadline there, leaves the report and its
// deadline alone, even one sent with the code a timer's signal has.
enum class Sigalrm { kNone, kByKillThenDrained, kByKill, kWithATimersCode };
struct StuckReportCase {
  const char* name;
  Sigalrm sigalrm;
};
void PrintTo(const StuckReportCase& param, std::ostream* out) { *out << param.name; }

class AsPid1StuckReport : public AsPid1, public ::testing::WithParamInterface<StuckReportCase> {};

// What another process can send: any negative code but SI_TKILL.
void send_sigalrm_as_if_from_a_timer(pid_t pid) {
  siginfo_t info{};
  info.si_signo = SIGALRM;
  info.si_code = SI_TIMER;
  ASSERT_EQ(syscall(SYS_rt_sigqueueinfo, pid, SIGALRM, &info), 0);
}

TEST_P(AsPid1StuckReport, GivesUpWithStatus2AtItsDeadlineWhateverSigalrmComes) {
  // Well inside the report's deadline after SIGQUIT.
  constexpr Duration kStillWriting = kReportDeadline / 2;
  const Sigalrm sigalrm = GetParam().sigalrm;
  const bool drained_after_alarm = sigalrm == Sigalrm::kByKillThenDrained;
  Ends stderr_pipe = make_pipe();
  const size_t stuffed = fill_pipe(stderr_pipe.writer.get());
  LaunchOptions options = shipped();
  options.stderr_fd = stderr_pipe.writer.get();
  start(options);
  stderr_pipe.writer.reset();
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(heartbeat_));
  const auto signalled = Clock::now();
  ASSERT_EQ(kill(heartbeat_, SIGQUIT), 0);
  ASSERT_TRUE(wait_until([&] {
    const char state = process_state(heartbeat_);
    return state == 'S' && current_syscall(heartbeat_) >= 0 &&
           !asleep_in_clock_nanosleep(heartbeat_);
  }));
  if (sigalrm == Sigalrm::kWithATimersCode) {
    send_sigalrm_as_if_from_a_timer(heartbeat_);
  } else if (sigalrm != Sigalrm::kNone) {
    ASSERT_EQ(kill(heartbeat_, SIGALRM), 0);
  }
  std::string expected_report;
  if (sigalrm != Sigalrm::kNone) {
    EXPECT_FALSE(unshare_->wait_exit(kStillWriting).has_value()) << "ended by SIGALRM";
  }
  std::string drained;
  if (drained_after_alarm) {
    expected_report = "SIGQUIT: quit\nsent from outside this PID namespace as uid " +
                      std::to_string(getuid()) + ", or sender details were dropped\n";
    drained = read_with_deadline(stderr_pipe.reader.get(), stuffed, kDeadline);
    ASSERT_TRUE(ends_as(*unshare_, "exited with 2"));
  } else {
    ASSERT_TRUE(ends_at_the_report_deadline(*unshare_, "exited with 2", signalled))
        << "with its report stuck";
    drained = read_with_deadline(stderr_pipe.reader.get(), stuffed, kDeadline);
  }
  EXPECT_EQ(drained.size(), stuffed);
  EXPECT_EQ(read_to_end(stderr_pipe.reader.get(), kDeadline), expected_report);
}

INSTANTIATE_TEST_SUITE_P(Stderr, AsPid1StuckReport,
                         ::testing::Values(StuckReportCase{"left_alone", Sigalrm::kNone},
                                           StuckReportCase{"SIGALRM_then_drained",
                                                           Sigalrm::kByKillThenDrained},
                                           StuckReportCase{"SIGALRM_left_stuck", Sigalrm::kByKill},
                                           StuckReportCase{"SIGALRM_with_a_timers_code_left_stuck",
                                                           Sigalrm::kWithATimersCode}),
                         NamedAfterField());

TEST_F(AsPid1, BrokenPipeEndsItWithStatus141) {
  Ends stdout_pipe = make_pipe();
  stdout_pipe.reader.reset();
  LaunchOptions options = shipped();
  options.stdout_fd = stdout_pipe.writer.get();
  launch_in_namespace(options);
  stdout_pipe.writer.reset();

  ASSERT_TRUE(ends_as(*unshare_, "exited with 141")) << "with a broken pipe";
  EXPECT_EQ(unshare_->rest_of_stderr(), "");
}

// An orphan inside the namespace is adopted by heartbeat; once it exits it
// must not linger as a zombie.
TEST_F(AsPid1, ReapsAdoptedOrphans) {
  start(shipped());
  ASSERT_EQ(unshare_->read_stdout(kLineSize), kStartLine);

  LaunchOptions orphan_maker = launching(HEARTBEAT_NSENTER);
  orphan_maker.args = {"--target", std::to_string(heartbeat_), "--pid", "--", "/bin/sh",
                       "-c",       "sleep 1 & exit 0"};
  Child maker = Child::launch(orphan_maker);
  ASSERT_TRUE(ends_as(maker, "exited with 0"));

  ASSERT_TRUE(wait_until([&] { return !children_of(heartbeat_).empty(); }))
      << "the orphan was never adopted";
  ASSERT_TRUE(wait_until([&] { return children_of(heartbeat_).empty(); }))
      << "the adopted orphan was not reaped (state "
      << process_state(children_of(heartbeat_).empty() ? 0 : children_of(heartbeat_).front())
      << ")";
  EXPECT_TRUE(asleep_in_clock_nanosleep(heartbeat_));
}

}  // namespace
}  // namespace hbtest
