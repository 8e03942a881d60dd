// SPDX-License-Identifier: MIT
// What lands on stdout for each kind of descriptor the process may inherit:
// working ones, failing ones, broken ones and full ones.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "support/fuse_file.hpp"
#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// A descriptor pair standing for one kind of stdout: the child writes to
// `writer`, the test reads back what arrived through `reader`.
struct Sink {
  int writer = -1;
  int reader = -1;
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    if (writer >= 0) close(writer);
    if (reader >= 0) close(reader);
  }
  void close_writer() {
    close(writer);
    writer = -1;
  }
};

void make_pipe(Sink& sink) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  sink.reader = ends[0];
  sink.writer = ends[1];
}

void make_socketpair(Sink& sink) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  sink.reader = ends[0];
  sink.writer = ends[1];
}

// An unlinked temporary file, written through one descriptor and read back
// from the start through another.
void make_file(Sink& sink) {
  char path[] = "/tmp/heartbeat-stdout-XXXXXX";
  sink.writer = mkostemp(path, O_CLOEXEC);
  ASSERT_GE(sink.writer, 0);
  sink.reader = open(path, O_RDONLY | O_CLOEXEC);
  unlink(path);
  ASSERT_GE(sink.reader, 0);
}

// A pseudo-terminal in raw mode, so that the master shows the bytes exactly as
// the process wrote them, without the line discipline's CR-LF translation.
void make_terminal(Sink& sink) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  sink.reader = master;
  sink.writer = slave;
}

// A regular file reads as ended until bytes land in it, so it is read back by
// waiting for its size rather than for readiness.
std::string read_file_back(int fd, size_t size, Duration timeout) {
  std::string bytes;
  wait_until(
      [&] {
        char buffer[64];
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
        return bytes.size() >= size;
      },
      timeout);
  return bytes;
}

std::string read_stream_back(int fd, size_t size, Duration timeout) {
  return read_with_deadline(fd, size, timeout);
}

struct WorkingKind {
  const char* name;
  void (*make)(Sink&);
  std::string (*read_back)(int fd, size_t size, Duration timeout);
};

class WorkingStdout : public ::testing::TestWithParam<WorkingKind> {};

TEST_P(WorkingStdout, CarriesTheStartLineAtOnceAndNothingMore) {
  Sink sink;
  GetParam().make(sink);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer;
  Child child = Child::launch(options);

  EXPECT_EQ(GetParam().read_back(sink.reader, kLineSize, kDeadline), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  EXPECT_EQ(GetParam().read_back(sink.reader, 1, Duration{100}), "") << "more than one line";
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorkingStdout,
    ::testing::Values(WorkingKind{"pipe", make_pipe, read_stream_back},
                      WorkingKind{"socketpair", make_socketpair, read_stream_back},
                      WorkingKind{"file", make_file, read_file_back},
                      WorkingKind{"terminal", make_terminal, read_stream_back}),
    NamedAfterField());

// Descriptors every write to which fails with an error other than a broken
// pipe: each line is lost, the process carries on and says nothing.
struct FailingKind {
  const char* name;
  int (*open_stdout)();
  bool limit_file_size;
};

int closed_stdout() { return kClosed; }
int dev_full() { return open("/dev/full", O_WRONLY | O_CLOEXEC); }
int read_only() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
int temporary_file() {
  char path[] = "/tmp/heartbeat-limit-XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  unlink(path);
  return fd;
}

class FailingStdout : public ::testing::TestWithParam<FailingKind> {};

TEST_P(FailingStdout, LosesEachLineQuietlyAndKeepsRunning) {
  const int fd = GetParam().open_stdout();
  ASSERT_TRUE(fd >= 0 || fd == kClosed);
  LaunchOptions options = short_interval();
  options.stdout_fd = fd;
  if (GetParam().limit_file_size) options.file_size_limit = 0;
  Child child = Child::launch(options);

  // Two wake-ups from the pause after the first one mean two alive lines
  // have been tried after the start line.
  ASSERT_TRUE(reaches_pause(child));
  const long first_pause = voluntary_switches(child.pid());
  ASSERT_TRUE(wait_until([&] { return voluntary_switches(child.pid()) >= first_pause + 2; },
                         10 * kShortInterval));
  ASSERT_TRUE(reaches_pause(child));
  if (fd >= 0) {
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    if (S_ISREG(info.st_mode)) {
      EXPECT_EQ(info.st_size, 0);
    }
    close(fd);
  }
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingStdout,
                         ::testing::Values(FailingKind{"closed_at_launch", closed_stdout, false},
                                           FailingKind{"dev_full", dev_full, false},
                                           FailingKind{"read_only", read_only, false},
                                           FailingKind{"file_size_limit_0", temporary_file, true}),
                         NamedAfterField());

// A file whose writes fail with the errors a broken pipe gives: on a file they
// mean nothing of the sort, so each line is lost and the process goes on.
class ReaderGoneErrorFromFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ReaderGoneErrorFromFile, LosesEachLineAndKeepsRunning) {
  if (!FuseFile::unavailable_reason().empty()) GTEST_SKIP() << FuseFile::unavailable_reason();
  FuseFile fuse;
  ASSERT_TRUE(fuse.start(GetParam())) << "the FUSE daemon did not start";
  LaunchOptions options = short_interval();
  options.stdout_fd = fuse.fd();
  Child child = Child::launch(options);
  const std::string refused = std::string("write 6: ") + GetParam();
  EXPECT_EQ(fuse.next_log_line(), refused) << "the start line";
  EXPECT_EQ(fuse.next_log_line(kDeadline + kShortInterval), refused) << "the first alive line";
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Errors, ReaderGoneErrorFromFile, ::testing::Values("EPIPE", "ECONNRESET"),
                         [](const auto& info) { return std::string(info.param); });

// A pipe or socket whose reading end has gone: killed by SIGPIPE at the first
// line, also where SIGPIPE was ignored at launch.
struct BrokenCase {
  const char* name;
  void (*make)(Sink&);
  bool sigpipe_ignored;
};

class BrokenStdout : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStdout, IsKilledBySigpipeAtTheStartLine) {
  Sink sink;
  GetParam().make(sink);
  close(sink.reader);
  sink.reader = -1;
  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer;
  if (GetParam().sigpipe_ignored) options.ignored = {SIGPIPE};
  Child child = Child::launch(options);

  const auto status = child.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(describe_wait_status(*status), "killed by SIGPIPE");
  EXPECT_EQ(child.rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenStdout,
                         ::testing::Values(BrokenCase{"pipe", make_pipe, false},
                                           BrokenCase{"pipe_sigpipe_ignored", make_pipe, true},
                                           BrokenCase{"socket", make_socketpair, false},
                                           BrokenCase{"socket_sigpipe_ignored", make_socketpair,
                                                      true}),
                         NamedAfterField());

TEST(BrokenStdout, ReaderGoneAfterStartIsKilledBySigpipeAtTheNextLine) {
  Sink sink;
  make_pipe(sink);
  LaunchOptions options = short_interval();
  options.stdout_fd = sink.writer;
  options.ignored = {SIGPIPE};
  Child child = Child::launch(options);
  sink.close_writer();
  ASSERT_EQ(read_with_deadline(sink.reader, kLineSize, kDeadline), kStartLine);
  close(sink.reader);
  sink.reader = -1;

  const auto status = child.wait_exit(kDeadline + 2 * kShortInterval);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(describe_wait_status(*status), "killed by SIGPIPE");
  EXPECT_EQ(child.rest_of_stderr(), "");
}

// A write that takes only part of the line is continued with the rest. strace
// makes the first write report two bytes written without writing any, so what
// arrives is the rest of the start line, as the program continued it.
TEST(ShortWrite, IsContinuedWithTheRestOfTheLine) {
  const LaunchOptions program = shipped();
  LaunchOptions options = launching(HEARTBEAT_STRACE);
  options.args = {"-qq", "-o", "/dev/null", "-e", "inject=write:retval=2:when=1", "--"};
  options.args.insert(options.args.end(), program.launcher.begin(), program.launcher.end());
  options.args.push_back(program.binary);
  Child strace = Child::launch(options);

  EXPECT_EQ(strace.read_stdout(4), "art\n");
  pid_t traced = -1;
  ASSERT_TRUE(wait_until([&] {
    const auto children = children_of(strace.pid());
    traced = children.size() == 1 ? children.front() : -1;
    return traced > 0 && in_pause(traced);
  })) << "never reached its pause";
  EXPECT_EQ(strace.read_stdout(1, Duration{100}), "") << "more than the rest of the line";
  // strace ends the way the traced process ended.
  ASSERT_EQ(kill(traced, SIGTERM), 0);
  const auto status = strace.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(describe_wait_status(*status), "killed by SIGTERM");
  EXPECT_EQ(strace.rest_of_stdout(), "");
  EXPECT_EQ(strace.rest_of_stderr(), "");
}

// A pipe already full at launch: the start line waits, neither spinning nor
// waking up, and arrives whole once the pipe is drained.
class FullPipe : public ::testing::TestWithParam<bool> {};

constexpr Duration kFullWatch{500};

TEST_P(FullPipe, WaitsIdleThenDeliversTheWholeLine) {
  Sink sink;
  make_pipe(sink);
  const size_t stuffed = fill_pipe(sink.writer);
  ASSERT_GT(stuffed, 0U);
  if (GetParam()) {
    ASSERT_EQ(fcntl(sink.writer, F_SETFL, O_NONBLOCK), 0);
  }

  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer;
  Child child = Child::launch(options);
  // Asleep in a system call: the write, or whatever it waits in.
  ASSERT_TRUE(wait_until(
      [&] { return process_state(child.pid()) == 'S' && current_syscall(child.pid()) >= 0; }));
  const long ticks_before = cpu_ticks(child.pid());
  const long switches_before = voluntary_switches(child.pid());
  std::this_thread::sleep_for(kFullWatch);
  EXPECT_LE(cpu_ticks(child.pid()) - ticks_before, 2) << "busy while waiting for room in the pipe";
  EXPECT_EQ(voluntary_switches(child.pid()) - switches_before, 0)
      << "woke up while waiting for room in the pipe";
  EXPECT_FALSE(in_pause(child.pid())) << "went on without writing the line";
  // Signals with no effect leave the waiting write alone.
  child.signal(SIGUSR1);
  child.signal(SIGWINCH);

  EXPECT_EQ(read_with_deadline(sink.reader, stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(sink.reader, kLineSize, kDeadline), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullPipe, ::testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "non_blocking" : "blocking");
});

}  // namespace
}  // namespace hbtest

namespace hbtest {
namespace {

// With poll refused by a seccomp profile, a full non-blocking pipe is tried
// again on a timer instead: no line is lost, and they come in order once the
// pipe is drained.
TEST(FullPipe, WithPollRefusedRetriesOnATimerAndLosesNoLine) {
  Sink sink;
  make_pipe(sink);
  const size_t stuffed = fill_pipe(sink.writer);
  ASSERT_GT(stuffed, 0U);
  ASSERT_EQ(fcntl(sink.writer, F_SETFL, O_NONBLOCK), 0);
  const LaunchOptions program = short_interval();
  LaunchOptions options = launching(HEARTBEAT_HOSTILE_LAUNCH);
  options.args = {
      "--deny",
      std::to_string(EPERM) + ":" + std::to_string(SYS_poll) + "," + std::to_string(SYS_ppoll),
      "--"};
  options.args.insert(options.args.end(), program.launcher.begin(), program.launcher.end());
  options.args.push_back(program.binary);
  options.stdout_fd = sink.writer;
  Child child = Child::launch(options);
  std::this_thread::sleep_for(3 * kShortInterval);

  EXPECT_EQ(read_with_deadline(sink.reader, stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(sink.reader, kLineSize, kDeadline), kStartLine);
  for (int line = 1; line <= 3; ++line) {
    EXPECT_EQ(read_with_deadline(sink.reader, kLineSize, kDeadline), kAliveLine)
        << "alive line " << line;
  }
  child.signal(SIGTERM);
  const auto status = child.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(describe_wait_status(*status), "killed by SIGTERM");
  EXPECT_EQ(child.rest_of_stderr(), "");
}

}  // namespace
}  // namespace hbtest
