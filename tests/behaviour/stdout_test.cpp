// SPDX-License-Identifier: MIT
// What lands on stdout for each kind of descriptor the process may inherit:
// working ones, failing ones, broken ones and full ones.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/fuse_file.hpp"
#include "support/heartbeat.hpp"
#include "support/sandboxed.hpp"
#include "support/traced.hpp"

namespace hbtest {
namespace {

// One kind of stdout: the child writes to `writer`, the test reads back what
// arrived through `reader`.
Ends pipe_sink() { return make_pipe(); }
Ends socket_sink() { return make_socketpair(SOCK_STREAM); }
Ends datagram_sink() { return make_socketpair(SOCK_DGRAM); }

// A datagram socket connected to one bound to a name (in the abstract
// namespace, which leaves no file behind): the reader is the named one.
Ends named_datagram_sink() {
  static int made = 0;
  const std::string name =
      "heartbeat-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + 1);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  Ends ends;
  ends.reader.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ends.writer.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes it so
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  if (bind(ends.reader.get(), generic, size) != 0 ||
      connect(ends.writer.get(), generic, size) != 0) {
    ends.writer.reset();
  }
  return ends;
}

// A datagram socket whose peer has gone, and whose first send since (the
// test's own) has already been told so: every later one fails with ENOTCONN
// rather than ECONNREFUSED, as from a socket never connected, which it can no
// longer be told from.
int datagram_peer_gone_and_told() {
  Ends ends = make_socketpair(SOCK_DGRAM);
  ends.reader.reset();
  if (send(ends.writer.get(), "x", 1, 0) >= 0 || errno != ECONNREFUSED) return -2;
  return ends.writer.release();
}

// A datagram socket never connected: a write fails with ENOTCONN.
int unconnected_datagram_socket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// A stream or sequenced-packet socket that listens: it never had a reader to
// lose, and a write fails with ENOTCONN.
int listening_socket_of_type(int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  // Bound to a name the kernel picks in the abstract namespace: an unbound
  // socket cannot listen.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes it so
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  if (fd >= 0 && (bind(fd, generic, sizeof address.sun_family) != 0 || listen(fd, 1) != 0)) {
    close(fd);
    return -2;
  }
  return fd;
}
int listening_socket() { return listening_socket_of_type(SOCK_STREAM); }
int listening_seqpacket_socket() { return listening_socket_of_type(SOCK_SEQPACKET); }
Ends terminal_sink() { return open_terminal(TerminalMode::kRaw); }

// An unlinked temporary file, written through one descriptor and read back
// from the start through another.
Ends file_sink() {
  char path[] = "/tmp/heartbeat-stdout-XXXXXX";
  Ends ends;
  ends.writer.reset(mkostemp(path, O_CLOEXEC));
  if (ends.writer.get() >= 0) {
    ends.reader.reset(open(path, O_RDONLY | O_CLOEXEC));
    unlink(path);
  }
  return ends;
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
  Ends (*make)();
  std::string (*read_back)(int fd, size_t size, Duration timeout);
};
void PrintTo(const WorkingKind& param, std::ostream* out) { *out << param.name; }

class WorkingStdout : public ::testing::TestWithParam<WorkingKind> {};

TEST_P(WorkingStdout, CarriesTheStartLineAtOnceAndNothingMore) {
  const Ends sink = GetParam().make();
  ASSERT_GE(sink.reader.get(), 0);
  ASSERT_GE(sink.writer.get(), 0);
  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer.get();
  Child child = Child::launch(options);

  EXPECT_EQ(GetParam().read_back(sink.reader.get(), kLineSize, kDeadline), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  EXPECT_EQ(GetParam().read_back(sink.reader.get(), 1, Duration{100}), "") << "more than one line";
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkingStdout,
                         ::testing::Values(WorkingKind{"pipe", pipe_sink, read_stream_back},
                                           WorkingKind{"socketpair", socket_sink, read_stream_back},
                                           WorkingKind{"file", file_sink, read_file_back},
                                           WorkingKind{"terminal", terminal_sink,
                                                       read_stream_back}),
                         NamedAfterField());

// Descriptors every write to which fails with an error other than a broken
// pipe: each line is lost, the process carries on and says nothing.
struct FailingKind {
  const char* name;
  int (*open_stdout)();
  bool limit_file_size;
};
void PrintTo(const FailingKind& param, std::ostream* out) { *out << param.name; }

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

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailingStdout,
    ::testing::Values(
        FailingKind{"closed_at_launch", closed_stdout, false},
        FailingKind{"dev_full", dev_full, false}, FailingKind{"read_only", read_only, false},
        FailingKind{"file_size_limit_0", temporary_file, true},
        FailingKind{"listening_socket", listening_socket, false},
        FailingKind{"listening_seqpacket_socket", listening_seqpacket_socket, false},
        FailingKind{"unconnected_datagram_socket", unconnected_datagram_socket, false},
        FailingKind{"datagram_socket_peer_gone_and_told", datagram_peer_gone_and_told, false}),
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
  Ends (*make)();
  bool sigpipe_ignored;
};
void PrintTo(const BrokenCase& param, std::ostream* out) { *out << param.name; }

class BrokenStdout : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStdout, IsKilledBySigpipeAtTheStartLine) {
  Ends sink = GetParam().make();
  ASSERT_GE(sink.writer.get(), 0);
  sink.reader.reset();
  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer.get();
  if (GetParam().sigpipe_ignored) options.ignored = {SIGPIPE};
  Child child = Child::launch(options);

  ASSERT_TRUE(ends_as(child, "killed by SIGPIPE"));
  EXPECT_EQ(child.rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenStdout,
                         ::testing::Values(BrokenCase{"pipe", pipe_sink, false},
                                           BrokenCase{"pipe_sigpipe_ignored", pipe_sink, true},
                                           BrokenCase{"socket", socket_sink, false},
                                           BrokenCase{"socket_sigpipe_ignored", socket_sink, true},
                                           // A datagram socket sends no SIGPIPE of its own.
                                           BrokenCase{"datagram_socket", datagram_sink, false},
                                           BrokenCase{"named_datagram_socket", named_datagram_sink,
                                                      true}),
                         NamedAfterField());

// A reader that goes after the start line: killed by SIGPIPE at the next
// line. A datagram socket's ENOTCONN, once the peer's going has been told to
// another writer of the same socket, counts as a reader gone too, as a line
// went out to it before.
struct GoneAfterStartCase {
  const char* name;
  Ends (*make)();
  // Another writer of the socket is told first that the reader has gone.
  bool told_elsewhere;
};
void PrintTo(const GoneAfterStartCase& param, std::ostream* out) { *out << param.name; }

class ReaderGoneAfterStart : public ::testing::TestWithParam<GoneAfterStartCase> {};

TEST_P(ReaderGoneAfterStart, IsKilledBySigpipeAtTheNextLine) {
  Ends sink = GetParam().make();
  LaunchOptions options = short_interval();
  options.stdout_fd = sink.writer.get();
  options.ignored = {SIGPIPE};
  Child child = Child::launch(options);
  ASSERT_EQ(read_with_deadline(sink.reader.get(), kLineSize, kDeadline), kStartLine);
  sink.reader.reset();
  if (GetParam().told_elsewhere) {
    ASSERT_EQ(send(sink.writer.get(), "x", 1, 0), -1);
    ASSERT_EQ(errno, ECONNREFUSED);
  }
  sink.writer.reset();

  ASSERT_TRUE(ends_as(child, "killed by SIGPIPE", kDeadline + 2 * kShortInterval));
  EXPECT_EQ(child.rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReaderGoneAfterStart,
    ::testing::Values(GoneAfterStartCase{"pipe", pipe_sink, false},
                      GoneAfterStartCase{"datagram_socket", datagram_sink, false},
                      GoneAfterStartCase{"datagram_socket_told_elsewhere", datagram_sink, true}),
    NamedAfterField());

// A write that takes only part of the line is continued with the rest. strace
// makes the first write report two bytes written without writing any, so what
// arrives is the rest of the start line, as the program continued it.
TEST(ShortWrite, IsContinuedWithTheRestOfTheLine) {
  Traced traced({"-qq", "-o", "/dev/null", "-e", "inject=write:retval=2:when=1"}, shipped());

  EXPECT_EQ(traced.strace().read_stdout(4), "art\n");
  ASSERT_TRUE(wait_until([&] {
    const pid_t program = traced.program();
    return program > 0 && asleep_in_clock_nanosleep(program);
  })) << "never reached its pause";
  EXPECT_EQ(traced.strace().read_stdout(1, Duration{100}), "") << "more than the rest of the line";
  // strace ends the way the traced process ended.
  traced.signal_program(SIGTERM);
  ASSERT_TRUE(ends_as(traced.strace(), "killed by SIGTERM"));
  EXPECT_EQ(traced.strace().rest_of_stdout(), "");
  EXPECT_EQ(traced.strace().rest_of_stderr(), "");
}

// A pipe already full at launch: the start line waits, neither spinning nor
// (blocking) waking up, and arrives whole once the pipe is drained. On a
// non-blocking pipe the write is retried after sleeps that double from 1 ms
// up to 1 s, the calls the pause makes anyway: a handful of wake-ups in the
// watch, and fewer once the sleeps are at their longest.
class FullPipe : public ::testing::TestWithParam<bool> {};

constexpr Duration kFullWatch{500};
constexpr long kMostRetriesInTheWatch = 10;

TEST_P(FullPipe, WaitsIdleThenDeliversTheWholeLine) {
  const Ends sink = make_pipe();
  const size_t stuffed = fill_pipe(sink.writer.get(), GetParam());
  ASSERT_GT(stuffed, 0U);

  LaunchOptions options = shipped();
  options.stdout_fd = sink.writer.get();
  Child child = Child::launch(options);
  // Asleep in a system call: the write, or whatever it waits in.
  ASSERT_TRUE(wait_until(
      [&] { return process_state(child.pid()) == 'S' && current_syscall(child.pid()) >= 0; }));
  const long ticks_before = cpu_ticks(child.pid());
  const long switches_before = voluntary_switches(child.pid());
  std::this_thread::sleep_for(kFullWatch);
  EXPECT_LE(cpu_ticks(child.pid()) - ticks_before, 2) << "busy while waiting for room in the pipe";
  if (GetParam()) {
    EXPECT_LE(voluntary_switches(child.pid()) - switches_before, kMostRetriesInTheWatch)
        << "retried too often while waiting for room in the pipe";
  } else {
    EXPECT_EQ(voluntary_switches(child.pid()) - switches_before, 0)
        << "woke up while waiting for room in the pipe";
    EXPECT_FALSE(asleep_in_clock_nanosleep(child.pid())) << "went on without writing the line";
  }
  // Signals with no effect leave the waiting write alone.
  child.signal(SIGUSR1);
  child.signal(SIGWINCH);

  EXPECT_EQ(read_with_deadline(sink.reader.get(), stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(sink.reader.get(), kLineSize, kDeadline), kStartLine);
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
  const Profile profile = profile_of({deny(EPERM, {SYS_poll, SYS_ppoll})});
  if (const std::string reason = unavailable_here(profile); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Ends sink = make_pipe();
  const size_t stuffed = fill_pipe(sink.writer.get(), true);
  ASSERT_GT(stuffed, 0U);
  LaunchOptions program = short_interval();
  program.stdout_fd = sink.writer.get();
  Sandboxed sandbox(profile, program, false);
  ASSERT_TRUE(sandbox.find_processes());
  std::this_thread::sleep_for(3 * kShortInterval);

  EXPECT_EQ(read_with_deadline(sink.reader.get(), stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(sink.reader.get(), kLineSize, kDeadline), kStartLine);
  for (int line = 1; line <= 3; ++line) {
    EXPECT_EQ(read_with_deadline(sink.reader.get(), kLineSize, kDeadline), kAliveLine)
        << "alive line " << line;
  }
  EXPECT_TRUE(sandbox.others_untouched());
  ASSERT_EQ(kill(sandbox.heartbeat(), SIGTERM), 0);
  ASSERT_TRUE(ends_as(sandbox.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

}  // namespace
}  // namespace hbtest
