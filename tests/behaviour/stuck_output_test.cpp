// SPDX-License-Identifier: MIT
// Output that cannot be written the ordinary way: a standard error that never
// drains during a report, a descriptor that polls writable and still refuses
// the write, a file whose every write takes nothing, and write errors that
// mean the reader has gone.
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "src/output.hpp"
#include "support/fuse_file.hpp"
#include "support/heartbeat.hpp"
#include "support/report_deadline.hpp"
#include "support/sandboxed.hpp"
#include "support/traced.hpp"

namespace hbtest {
namespace {

constexpr Duration kIdleWatch{1000};

// Asleep in a system call other than the pause: the report, set up and
// waiting for standard error.
// The report runs with every signal but the few that may cut into it blocked,
// SIGQUIT among them; the pause and the lines run with it unblocked.
bool waits_in_its_report(pid_t pid) {
  const char state = process_state(pid);
  return (state == 'S' || state == 'D') && current_syscall(pid) >= 0 &&
         (signal_set(pid, "SigBlk") & signal_bit(SIGQUIT)) != 0;
}

// Where the report's standard error is stuck: a pipe that is full (blocking
// or not), or a file on a FUSE file system whose daemon is stopped, so that
// the write waits in the kernel for an answer that never comes.
enum class StuckStderr { kFullPipe, kFullNonBlockingPipe, kStalledFuseFile };

struct StuckReportCase {
  const char* name;
  StuckStderr stderr_kind;
  int then_sent;  // 0: nothing more
  const char* outcome;
  // The pipe is drained after `then_sent`, and the SIGQUIT report must then
  // arrive whole.
  bool drained;
  // How many times `then_sent` is sent, each once the one before has landed.
  int times_sent = 1;
};
void PrintTo(const StuckReportCase& param, std::ostream* out) { *out << param.name; }

class ReportOnStuckStderr : public ::testing::TestWithParam<StuckReportCase> {};

// How a report given up at its deadline ends outside PID 1.
constexpr char kGivenUpAtTheDeadline[] = "killed by SIGKILL";

// Sends `signo` and waits until it has landed: held, blocked and pending, as
// the report holds all but the few signals that may cut into it, or taken, by
// a handler that the delivery reset, as the report's are, or by a default or
// ignored action. One more sent before it has landed would merge with it.
void send_and_see_it_land(Child& child, int signo) {
  child.signal(signo);
  const uint64_t bit = signal_bit(signo);
  EXPECT_TRUE(wait_until([&] {
    const pid_t pid = child.pid();
    return (pending_signals(pid) & signal_set(pid, "SigBlk") & bit) != 0 ||
           (signal_set(pid, "SigCgt") & bit) == 0;
  })) << signal_name(signo)
      << " neither held nor taken";
}

// A report whose stderr never drains can still be ended by an ending signal,
// gives up by itself at its deadline if none comes (no sooner, and soon
// after), and is neither ended nor replaced by anything else.
TEST_P(ReportOnStuckStderr, CanBeEndedAndDoesNotWaitForEver) {
  const StuckReportCase& param = GetParam();
  const bool on_fuse = param.stderr_kind == StuckStderr::kStalledFuseFile;
  if (on_fuse && !FuseFile::unavailable_reason().empty()) {
    GTEST_SKIP() << FuseFile::unavailable_reason();
  }
  Ends stderr_pipe;
  FuseFile fuse;
  size_t stuffed = 0;
  if (on_fuse) {
    ASSERT_TRUE(fuse.start("all")) << "the FUSE daemon did not start";
  } else {
    stderr_pipe = make_pipe();
    stuffed =
        fill_pipe(stderr_pipe.writer.get(), param.stderr_kind == StuckStderr::kFullNonBlockingPipe);
    ASSERT_GT(stuffed, 0U);
  }
  const int reader = stderr_pipe.reader.get();

  LaunchOptions options = shipped();
  options.stderr_fd = on_fuse ? fuse.fd() : stderr_pipe.writer.get();
  Child child = Child::launch(options);
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  if (on_fuse) {
    fuse.daemon().signal(SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return process_state(fuse.daemon().pid()) == 'T'; }));
  }
  const auto signalled = Clock::now();
  child.signal(SIGQUIT);
  ASSERT_TRUE(wait_until([&] { return waits_in_its_report(child.pid()); }));
  if (param.then_sent != 0) {
    for (int sent = 0; sent < param.times_sent; ++sent)
      send_and_see_it_land(child, param.then_sent);
  }

  if (param.drained) {
    EXPECT_FALSE(child.wait_exit(Duration{300}).has_value())
        << "ended by " << signal_name(param.then_sent) << " during the report";
    EXPECT_EQ(read_with_deadline(reader, stuffed, kDeadline).size(), stuffed);
    const std::string report = "SIGQUIT: quit\nsent by pid " + std::to_string(getpid()) + ", uid " +
                               std::to_string(getuid()) + "\n";
    EXPECT_EQ(read_with_deadline(reader, report.size(), kDeadline), report);
  }
  if (std::string(param.outcome) == kGivenUpAtTheDeadline) {
    ASSERT_TRUE(ends_at_the_report_deadline(child, param.outcome, signalled))
        << "with its report stuck";
  } else {
    ASSERT_TRUE(ends_as(child, param.outcome)) << "with its report stuck";
  }
  EXPECT_EQ(child.rest_of_stdout(), "");
  if (!on_fuse) {
    if (!param.drained) {
      EXPECT_EQ(read_with_deadline(reader, stuffed, kDeadline).size(), stuffed);
    }
    ASSERT_EQ(fcntl(reader, F_SETFL, O_NONBLOCK), 0);
    char more = 0;
    EXPECT_EQ(read(reader, &more, 1), -1) << "more than the one report on stderr";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, ReportOnStuckStderr,
    ::testing::Values(
        StuckReportCase{"blocking_then_SIGTERM", StuckStderr::kFullPipe, SIGTERM,
                        "killed by SIGTERM", false},
        StuckReportCase{"non_blocking_then_SIGTERM", StuckStderr::kFullNonBlockingPipe, SIGTERM,
                        "killed by SIGTERM", false},
        StuckReportCase{"blocking_then_SIGINT", StuckStderr::kFullPipe, SIGINT, "killed by SIGINT",
                        false},
        StuckReportCase{"blocking_then_SIGHUP", StuckStderr::kFullPipe, SIGHUP, "killed by SIGHUP",
                        false},
        StuckReportCase{"blocking_left_alone", StuckStderr::kFullPipe, 0, kGivenUpAtTheDeadline,
                        false},
        StuckReportCase{"non_blocking_left_alone", StuckStderr::kFullNonBlockingPipe, 0,
                        kGivenUpAtTheDeadline, false},
        StuckReportCase{"stalled_fuse_file_then_SIGTERM", StuckStderr::kStalledFuseFile, SIGTERM,
                        "killed by SIGTERM", false},
        StuckReportCase{"stalled_fuse_file_then_SIGHUP", StuckStderr::kStalledFuseFile, SIGHUP,
                        "killed by SIGHUP", false},
        StuckReportCase{"stalled_fuse_file_left_alone", StuckStderr::kStalledFuseFile, 0,
                        kGivenUpAtTheDeadline, false},
        StuckReportCase{"blocking_SIGALRM_then_drained", StuckStderr::kFullPipe, SIGALRM,
                        "exited with 2", true},
        StuckReportCase{"non_blocking_SIGALRM_then_drained", StuckStderr::kFullNonBlockingPipe,
                        SIGALRM, "exited with 2", true},
        StuckReportCase{"blocking_second_report_signal_then_drained", StuckStderr::kFullPipe,
                        SIGABRT, "exited with 2", true},
        // A report signal is held while the report runs, however often it
        // comes: the deadline still ends the report.
        StuckReportCase{"blocking_second_report_signal_twice", StuckStderr::kFullPipe, SIGABRT,
                        kGivenUpAtTheDeadline, false, 2}),
    NamedAfterField{});

// heartbeat under a profile in its sandbox, with standard error a full pipe:
// begin() waits for the start line and the pause, sends SIGQUIT, and waits
// until the report is stuck on that pipe.
class StuckReportUnderProfile {
 public:
  StuckReportUnderProfile(const Profile& profile, bool as_pid1)
      : filled_(fill_pipe(stderr_pipe_.writer.get()) > 0),
        sandbox_(profile, writing_stderr_to(stderr_pipe_.writer.get()), as_pid1) {}

  ::testing::AssertionResult begin() {
    if (!filled_) return ::testing::AssertionFailure() << "standard error could not be filled";
    if (launcher().read_stdout(kLineSize) != kStartLine) {
      return ::testing::AssertionFailure() << "no start line";
    }
    if (const auto found = sandbox_.find_processes(); !found) return found;
    if (!reaches_pause(heartbeat())) return ::testing::AssertionFailure() << "never paused";
    signalled_ = Clock::now();
    if (kill(heartbeat(), SIGQUIT) != 0) return ::testing::AssertionFailure() << "kill failed";
    if (!wait_until([&] { return waits_in_its_report(heartbeat()); })) {
      return ::testing::AssertionFailure() << "the report never waited on standard error";
    }
    return ::testing::AssertionSuccess();
  }

  Sandboxed& sandbox() { return sandbox_; }
  Child& launcher() { return sandbox_.launcher(); }
  pid_t heartbeat() const { return sandbox_.heartbeat(); }
  // When the SIGQUIT that began the report was sent.
  Clock::time_point signalled() const { return signalled_; }

 private:
  static LaunchOptions writing_stderr_to(int fd) {
    LaunchOptions program = shipped();
    program.stderr_fd = fd;
    return program;
  }

  Ends stderr_pipe_ = make_pipe();
  bool filled_;
  Sandboxed sandbox_;
  Clock::time_point signalled_;
};

// With both timers of the deadline refused, a stuck report has no deadline,
// and SIGTERM still ends it.
TEST(ReportWithoutDeadline, IsEndedBySigterm) {
  const Profile profile = profile_of({deny(EPERM, {SYS_timer_create, SYS_setitimer})});
  if (const std::string reason = unavailable_here(profile); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  StuckReportUnderProfile report(profile, false);
  ASSERT_TRUE(report.begin());
  EXPECT_FALSE(report.launcher().wait_exit(kReportDeadline + kReportDeadlineMargin).has_value())
      << "a deadline after all";
  EXPECT_TRUE(report.sandbox().others_untouched());
  ASSERT_EQ(kill(report.heartbeat(), SIGTERM), 0);
  ASSERT_TRUE(ends_as(report.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(report.launcher().rest_of_stdout(), "");
}

// The deadline's timer refused, or answered without being carried out: it
// counts only once read back running, and the interval timer stands in, so a
// stuck report still ends at its deadline with 2, and a SIGALRM sent by a
// process before then changes nothing, as PID 1 or not.
struct DeadlineCase {
  const char* name;
  std::vector<Rule> rules;
  bool as_pid1;
};
void PrintTo(const DeadlineCase& param, std::ostream* out) { *out << param.name; }

class ReportDeadlineTimer : public UnderProfile<DeadlineCase> {};

TEST_P(ReportDeadlineTimer, StillEndsAStuckReportAtItsDeadline) {
  StuckReportUnderProfile report(profile_, GetParam().as_pid1);
  ASSERT_TRUE(report.begin());
  ASSERT_EQ(kill(report.heartbeat(), SIGALRM), 0);
  EXPECT_FALSE(report.launcher().wait_exit(kReportDeadline / 4).has_value()) << "ended by SIGALRM";
  EXPECT_TRUE(ends_at_the_report_deadline(report.launcher(), "exited with 2", report.signalled()));
  EXPECT_EQ(report.launcher().rest_of_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ReportDeadlineTimer,
    ::testing::Values(
        DeadlineCase{"timer_create_EPERM", {deny(EPERM, {SYS_timer_create})}, false},
        DeadlineCase{"timer_settime_answered_0", {deny(kAnsweredZero, {SYS_timer_settime})}, false},
        DeadlineCase{
            "pid1_timer_gettime_answered_0", {deny(kAnsweredZero, {SYS_timer_gettime})}, true},
        DeadlineCase{
            "pid1_timer_settime_answered_0", {deny(kAnsweredZero, {SYS_timer_settime})}, true}),
    NamedAfterField{});

// Two netlink sockets: the process writes to `sender`, which is non-blocking
// and connected to `receiver`, whose buffer is full. Such a sender polls
// writable yet refuses every write with EAGAIN until the receiver reads.
struct RefusingSocket {
  Fd receiver{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK)};
  Fd sender{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_USERSOCK)};

  ::testing::AssertionResult fill() const {
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    socklen_t size = sizeof address;
    const int small_buffer = 4096;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    if (receiver.get() < 0 || sender.get() < 0 ||
        setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer) !=
            0 ||
        bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return ::testing::AssertionFailure() << "netlink set-up: " << strerror(errno);
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    // One-byte messages, so that not even a short line fits in what is left.
    while (send(sender.get(), "x", 1, 0) > 0) {
    }
    if (errno != EAGAIN) return ::testing::AssertionFailure() << "filling: " << strerror(errno);
    return ::testing::AssertionSuccess();
  }

  // Reads messages until one that is not filler arrives, or the deadline.
  std::string next_line() const {
    const auto deadline = Clock::now() + kDeadline;
    char buffer[kLineSize + 1];
    for (;;) {
      pollfd entry{receiver.get(), POLLIN, 0};
      if (poll(&entry, 1, remaining_ms(deadline)) <= 0) return "(nothing)";
      const ssize_t got = recv(receiver.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return "(error)";
      if (got != 1) return std::string(buffer, static_cast<size_t>(got));
    }
  }
};

TEST(RefusingDescriptor, BacksOffWhileRefusedThenDeliversTheWholeLine) {
  RefusingSocket socket;
  ASSERT_TRUE(socket.fill());
  LaunchOptions options = shipped();
  options.stdout_fd = socket.sender.get();
  Child child = Child::launch(options);
  std::this_thread::sleep_for(kIdleWatch);
  const long ticks_spent = cpu_ticks(child.pid());
  // A back-off that doubles from a millisecond wakes about ten times in its
  // first second; a busy retry burns the whole second.
  EXPECT_LE(ticks_spent, 5) << "busy while the descriptor refuses the line";
  EXPECT_LE(voluntary_switches(child.pid()), 30) << "wakes up too often while refused";
  EXPECT_EQ(socket.next_line(), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

// After seconds of refusals the wait between tries has reached its bound; the
// line must then go out within about that bound of the descriptor taking
// bytes again.
TEST(RefusingDescriptor, DeliversTheLineSoonAfterLongRefusal) {
  constexpr Duration kRefusedFor{9000};
  constexpr Duration kLongestWait =
      std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(heartbeat::kLongestBackOffNs)) +
      Duration{500};
  RefusingSocket socket;
  ASSERT_TRUE(socket.fill());
  LaunchOptions options = shipped();
  options.stdout_fd = socket.sender.get();
  Child child = Child::launch(options);
  std::this_thread::sleep_for(kRefusedFor);
  const auto drained = Clock::now();
  EXPECT_EQ(socket.next_line(), kStartLine);
  EXPECT_LE(Clock::now() - drained, kLongestWait) << "the wait between tries grew without bound";
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

// Refusals grow the wait between tries; a write that takes part of the line
// starts it over, so the rest goes out at once even when refused once more.
TEST(RefusingFile, ContinuesPromptlyAfterPartOfTheLineWasTaken) {
  if (!FuseFile::unavailable_reason().empty()) GTEST_SKIP() << FuseFile::unavailable_reason();
  constexpr Duration kPrompt{500};
  FuseFile fuse;
  ASSERT_TRUE(fuse.start("EAGAINx12,2,EAGAIN,all")) << "the FUSE daemon did not start";
  LaunchOptions options = shipped();
  options.stdout_fd = fuse.fd();
  Child child = Child::launch(options);
  for (int refusal = 1; refusal <= 12; ++refusal) {
    ASSERT_EQ(fuse.next_log_line(), "write 6: EAGAIN") << "refusal " << refusal;
  }
  ASSERT_EQ(fuse.next_log_line(), "write 6: 2");
  const auto partly_taken = Clock::now();
  ASSERT_EQ(fuse.next_log_line(), "write 4: EAGAIN");
  ASSERT_EQ(fuse.next_log_line(), "write 4: all");
  EXPECT_LE(Clock::now() - partly_taken, kPrompt) << "waited on after part of the line was taken";
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

// A write that takes nothing at all would only take nothing again: that line
// is given up, the process goes idle in its pause, and the next line is
// tried an interval later, once.
TEST(RefusingFile, GivesUpALineThatTakesNothingAndTriesTheNextOneAnIntervalLater) {
  if (!FuseFile::unavailable_reason().empty()) GTEST_SKIP() << FuseFile::unavailable_reason();
  // Declared first so that it goes last: a process that writes again and
  // again can leave the daemon stuck on its full log and itself in a write
  // that only the daemon's end lets go.
  std::optional<Child> child;
  FuseFile fuse;
  ASSERT_TRUE(fuse.start("0")) << "the FUSE daemon did not start";
  LaunchOptions options = launching(HEARTBEAT_SHORT_INTERVAL_BINARY);
  options.stdout_fd = fuse.fd();
  const auto launched = Clock::now();
  child.emplace(Child::launch(options));
  ASSERT_EQ(fuse.next_log_line(), "write 6: 0");
  ASSERT_TRUE(reaches_pause(*child));
  const long ticks_before = cpu_ticks(child->pid());
  for (int line = 1; line <= 2; ++line) {
    ASSERT_EQ(fuse.next_log_line(kDeadline + kShortInterval), "write 6: 0")
        << "alive line " << line;
    EXPECT_GE(Clock::now() - launched, line * kShortInterval)
        << "alive line " << line << " came early";
  }
  EXPECT_LE(cpu_ticks(child->pid()) - ticks_before, 5) << "busy between the lines";
  expect_quiet_end_by_term(*child);
}

// Write errors injected at the first alive line: those that mean the reader
// has gone end the process at that line; any other loses just that line.
struct InjectedError {
  const char* name;
  bool ends_by_sigpipe;
  // The writes that fail, by strace's count: a reader that has gone stays
  // gone, so every write from the first alive line on fails.
  const char* when;
};
void PrintTo(const InjectedError& param, std::ostream* out) { *out << param.name; }

class InjectedWriteError : public ::testing::TestWithParam<InjectedError> {};

TEST_P(InjectedWriteError, EndsOnlyWhenTheReaderHasGone) {
  const auto launched = Clock::now();
  Traced traced({"-qq", "-o", "/dev/null", "-e",
                 std::string("inject=write:error=") + GetParam().name + ":when=" + GetParam().when},
                launching(HEARTBEAT_SHORT_INTERVAL_BINARY));
  Child& strace = traced.strace();
  ASSERT_EQ(strace.read_stdout(kLineSize), kStartLine);
  if (GetParam().ends_by_sigpipe) {
    ASSERT_TRUE(ends_as(strace, "killed by SIGPIPE", kDeadline + kShortInterval))
        << "after the reader had gone";
    EXPECT_EQ(strace.rest_of_stdout(), "");
  } else {
    // The first alive line is lost; the next one comes an interval later, so
    // no sooner than two intervals after the launch.
    EXPECT_EQ(strace.read_stdout(kLineSize, kDeadline + 2 * kShortInterval), kAliveLine);
    EXPECT_GE(Clock::now() - launched, 2 * kShortInterval)
        << "the line after the lost one came early";
    traced.signal_program(SIGTERM);
    ASSERT_TRUE(ends_as(strace, "killed by SIGTERM"));
  }
  EXPECT_EQ(strace.rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Errors, InjectedWriteError,
                         ::testing::Values(InjectedError{"EPIPE", true, "2+"},
                                           InjectedError{"ECONNRESET", true, "2+"},
                                           InjectedError{"EIO", false, "2"}),
                         NamedAfterField{});

}  // namespace
}  // namespace hbtest
