// SPDX-License-Identifier: MIT
// Output that cannot be written the ordinary way: a standard error that never
// drains during a report, a descriptor that polls writable and still refuses
// the write, and write errors that mean the reader has gone.
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

constexpr Duration kIdleWatch{1000};

// Owns a descriptor for the length of a test.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct StuckReportCase {
  const char* name;
  bool non_blocking;
  int then_sent;  // 0: nothing more
  const char* outcome;
};
void PrintTo(const StuckReportCase& param, std::ostream* out) { *out << param.name; }

class ReportOnFullStderr : public ::testing::TestWithParam<StuckReportCase> {};

// A report whose stderr never drains can still be ended by an ending signal,
// and gives up by itself if none comes.
TEST_P(ReportOnFullStderr, CanBeEndedAndDoesNotWaitForEver) {
  const StuckReportCase& param = GetParam();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const Fd reader(ends[0]);
  const Fd writer(ends[1]);
  const size_t stuffed = fill_pipe(writer.fd);
  ASSERT_GT(stuffed, 0U);
  if (param.non_blocking) {
    ASSERT_EQ(fcntl(writer.fd, F_SETFL, O_NONBLOCK), 0);
  }

  LaunchOptions options = shipped();
  options.stderr_fd = writer.fd;
  Child child = Child::launch(options);
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  child.signal(SIGQUIT);
  ASSERT_TRUE(wait_until([&] { return !in_pause(child.pid()); }));
  if (param.then_sent != 0) child.signal(param.then_sent);

  const auto status = child.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running with its report stuck";
  EXPECT_EQ(describe_wait_status(*status), param.outcome);
  EXPECT_EQ(child.rest_of_stdout(), "");
  EXPECT_EQ(read_with_deadline(reader.fd, stuffed, kDeadline).size(), stuffed);
  ASSERT_EQ(fcntl(reader.fd, F_SETFL, O_NONBLOCK), 0);
  char more = 0;
  EXPECT_EQ(read(reader.fd, &more, 1), -1) << "part of a report got into the full pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, ReportOnFullStderr,
    ::testing::Values(StuckReportCase{"blocking_then_SIGTERM", false, SIGTERM, "killed by SIGTERM"},
                      StuckReportCase{"non_blocking_then_SIGTERM", true, SIGTERM,
                                      "killed by SIGTERM"},
                      StuckReportCase{"blocking_then_SIGINT", false, SIGINT, "killed by SIGINT"},
                      StuckReportCase{"blocking_left_alone", false, 0, "exited with 2"},
                      StuckReportCase{"non_blocking_left_alone", true, 0, "exited with 2"}),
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
    if (receiver.fd < 0 || sender.fd < 0 ||
        setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer) != 0 ||
        bind(receiver.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        connect(sender.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return ::testing::AssertionFailure() << "netlink set-up: " << strerror(errno);
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    // One-byte messages, so that not even a short line fits in what is left.
    while (send(sender.fd, "x", 1, 0) > 0) {
    }
    if (errno != EAGAIN) return ::testing::AssertionFailure() << "filling: " << strerror(errno);
    return ::testing::AssertionSuccess();
  }

  // Reads messages until one that is not filler arrives, or the deadline.
  std::string next_line() const {
    const auto deadline = Clock::now() + kDeadline;
    char buffer[kLineSize + 1];
    for (;;) {
      pollfd entry{receiver.fd, POLLIN, 0};
      if (poll(&entry, 1, remaining_ms(deadline)) <= 0) return "(nothing)";
      const ssize_t got = recv(receiver.fd, buffer, sizeof buffer, 0);
      if (got <= 0) return "(error)";
      if (got != 1) return std::string(buffer, static_cast<size_t>(got));
    }
  }
};

TEST(RefusingDescriptor, BacksOffWhileRefusedThenDeliversTheWholeLine) {
  RefusingSocket socket;
  ASSERT_TRUE(socket.fill());
  LaunchOptions options = shipped();
  options.stdout_fd = socket.sender.fd;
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

// Write errors injected at the first alive line: those that mean the reader
// has gone end the process at that line; any other loses just that line.
struct InjectedError {
  const char* name;
  bool ends_by_sigpipe;
};
void PrintTo(const InjectedError& param, std::ostream* out) { *out << param.name; }

class InjectedWriteError : public ::testing::TestWithParam<InjectedError> {
 protected:
  void TearDown() override {
    if (!strace_) return;
    // Killing the tracer would only detach the traced process.
    for (const pid_t traced : children_of(strace_->pid())) kill(traced, SIGKILL);
    strace_.reset();
  }
  std::optional<Child> strace_;
};

TEST_P(InjectedWriteError, EndsOnlyWhenTheReaderHasGone) {
  LaunchOptions options = launching(HEARTBEAT_STRACE);
  options.args = {"-qq",
                  "-o",
                  "/dev/null",
                  "-e",
                  std::string("inject=write:error=") + GetParam().name + ":when=2",
                  "--",
                  HEARTBEAT_SHORT_INTERVAL_BINARY};
  strace_.emplace(Child::launch(options));
  ASSERT_EQ(strace_->read_stdout(kLineSize), kStartLine);
  if (GetParam().ends_by_sigpipe) {
    const auto status = strace_->wait_exit(kDeadline + kShortInterval);
    ASSERT_TRUE(status.has_value()) << "still running after the reader had gone";
    EXPECT_EQ(describe_wait_status(*status), "killed by SIGPIPE");
    EXPECT_EQ(strace_->rest_of_stdout(), "");
  } else {
    // The first alive line is lost; the next one comes an interval later.
    EXPECT_EQ(strace_->read_stdout(kLineSize, kDeadline + 2 * kShortInterval), kAliveLine);
    for (const pid_t traced : children_of(strace_->pid())) kill(traced, SIGTERM);
    const auto status = strace_->wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(describe_wait_status(*status), "killed by SIGTERM");
  }
  EXPECT_EQ(strace_->rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Errors, InjectedWriteError,
                         ::testing::Values(InjectedError{"EPIPE", true},
                                           InjectedError{"ECONNRESET", true},
                                           InjectedError{"EIO", false}),
                         NamedAfterField{});

}  // namespace
}  // namespace hbtest
