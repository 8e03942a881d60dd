// SPDX-License-Identifier: MIT
// The schedule of lines, against the test build whose interval is a fraction
// of a second: the first alive line after one interval, signals that leave the
// pause alone, a stop that is not made up for, and one write per line.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

using std::chrono::duration_cast;
using Ms = std::chrono::milliseconds;

// Lines are read by this process, so a line's arrival can be measured a little
// late (scheduling); it is never measured early by more than this.
constexpr Ms kEarlyTolerance{20};
// How late a line may arrive on a busy machine. Kept well under half an
// interval, so that a pause restarted from scratch would be caught.
constexpr Ms kLateTolerance{kShortInterval / 3};

Ms since(Clock::time_point then) { return duration_cast<Ms>(Clock::now() - then); }

TEST(Timing, FirstAliveLineComesAfterOneIntervalAndThenEveryInterval) {
  Child child = Child::launch(short_interval());
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  auto previous = Clock::now();
  for (int line = 0; line < 3; ++line) {
    ASSERT_EQ(child.read_stdout(kLineSize, 3 * kShortInterval), kAliveLine) << "line " << line;
    const Ms gap = since(previous);
    previous = Clock::now();
    EXPECT_GE(gap, kShortInterval - kEarlyTolerance) << "line " << line;
    EXPECT_LT(gap, kShortInterval + kLateTolerance) << "line " << line;
  }
  expect_quiet_end_by_term(child);
}

class SignalMidPause : public ::testing::TestWithParam<int> {};

TEST_P(SignalMidPause, NeitherAddsALineNorDelaysTheNext) {
  Child child = Child::launch(short_interval());
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  const auto started = Clock::now();
  ASSERT_TRUE(reaches_pause(child));
  std::this_thread::sleep_until(started + kShortInterval / 2);
  child.signal(GetParam());

  EXPECT_EQ(child.read_stdout(kLineSize, kShortInterval / 4), "") << "an early line";
  ASSERT_EQ(child.read_stdout(kLineSize, 2 * kShortInterval), kAliveLine);
  const Ms gap = since(started);
  EXPECT_GE(gap, kShortInterval - kEarlyTolerance);
  EXPECT_LT(gap, kShortInterval + kLateTolerance);
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(NoEffectSignals, SignalMidPause,
                         ::testing::Values(SIGUSR1, SIGALRM, SIGCHLD, SIGPIPE, SIGWINCH, 50),
                         [](const auto& info) { return signal_name(info.param); });

TEST(Timing, StoppedForThreeIntervalsGivesOneLineAtOnceThenResumesTheSchedule) {
  Child child = Child::launch(short_interval());
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  // Stop it inside the pause: a stop before the pause begins would only
  // postpone the pause's start.
  ASSERT_TRUE(reaches_pause(child));
  child.signal(SIGSTOP);
  ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'T'; }));
  std::this_thread::sleep_for(3 * kShortInterval);
  child.signal(SIGCONT);
  const auto continued = Clock::now();

  ASSERT_EQ(child.read_stdout(kLineSize, kLateTolerance), kAliveLine) << "no line at once";
  const auto caught_up = Clock::now();
  EXPECT_LT(since(continued), kLateTolerance);
  ASSERT_EQ(child.read_stdout(kLineSize, 2 * kShortInterval), kAliveLine);
  const Ms gap = since(caught_up);
  EXPECT_GE(gap, kShortInterval - kEarlyTolerance) << "missed hours were made up";
  EXPECT_LT(gap, kShortInterval + kLateTolerance);
  expect_quiet_end_by_term(child);
}

// A pipe kept full for longer than an interval holds the start line in its
// write; the pause may begin only once that write has returned, so the alive
// line still comes a whole interval after the start line, not at once.
TEST(Timing, PauseBeginsOnlyWhenTheWriteHasReturned) {
  Ends out = make_pipe();
  const size_t stuffed = fill_pipe(out.writer.get());
  LaunchOptions options = short_interval();
  options.stdout_fd = out.writer.get();
  Child child = Child::launch(options);
  out.writer.reset();
  ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'S'; }));
  std::this_thread::sleep_for(2 * kShortInterval);

  EXPECT_EQ(read_with_deadline(out.reader.get(), stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(out.reader.get(), kLineSize, kDeadline), kStartLine);
  const auto started = Clock::now();
  EXPECT_EQ(read_with_deadline(out.reader.get(), kLineSize, 3 * kShortInterval), kAliveLine);
  const Ms gap = since(started);
  out.reader.reset();
  EXPECT_GE(gap, kShortInterval - kEarlyTolerance) << "the pause began before the write returned";
  EXPECT_LT(gap, kShortInterval + kLateTolerance);
}

// On a sequenced-packet socket each write arrives as one record, so the size
// of every record received is the size of one write.
TEST(Timing, EachLineIsOneWholeWrite) {
  Ends out = make_socketpair(SOCK_SEQPACKET);
  LaunchOptions options = short_interval();
  options.stdout_fd = out.writer.get();
  Child child = Child::launch(options);
  out.writer.reset();

  for (const char* expected : {kStartLine, kAliveLine, kAliveLine, kAliveLine}) {
    char record[64];
    pollfd entry{out.reader.get(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, static_cast<int>((3 * kShortInterval).count())), 1);
    const ssize_t size = recv(out.reader.get(), record, sizeof record, 0);
    EXPECT_EQ(std::string(record, size > 0 ? static_cast<size_t>(size) : 0), expected);
  }
  out.reader.reset();
  EXPECT_TRUE(ends_as(child, "killed by SIGPIPE")) << "the reader has gone";
}

}  // namespace
}  // namespace hbtest
