// SPDX-License-Identifier: MIT
// heartbeat run from a terminal, with the keys a user would press: the
// terminal's line discipline, not another process, raises the signal.
#include <unistd.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

struct KeyCase {
  const char* name;
  char key;
  const char* outcome;
  const char* report;  // all of stderr
};
void PrintTo(const KeyCase& param, std::ostream* out) { *out << param.name; }

class AtATerminal : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    terminal_ = open_terminal(TerminalMode::kCooked);
    LaunchOptions options = shipped();
    options.stdin_fd = terminal_.writer.get();
    options.stdin_is_controlling_terminal = true;
    child_.emplace(Child::launch(options));
    ASSERT_EQ(child_->read_stdout(kLineSize), kStartLine);
    ASSERT_TRUE(reaches_pause(*child_));
  }

  void press(char key) const { ASSERT_EQ(write(terminal_.reader.get(), &key, 1), 1); }

  Ends terminal_;
  std::optional<Child> child_;
};

TEST_P(AtATerminal, KeyHasItsOutcome) {
  press(GetParam().key);
  ASSERT_TRUE(ends_as(*child_, GetParam().outcome)) << "after " << GetParam().name;
  EXPECT_EQ(child_->rest_of_stdout(), "");
  EXPECT_EQ(child_->rest_of_stderr(), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Keys, AtATerminal,
                         ::testing::Values(KeyCase{"ctrl_c", '\x03', "killed by SIGINT", ""},
                                           KeyCase{"ctrl_backslash", '\x1c', "exited with 2",
                                                   "SIGQUIT: quit\nraised by the kernel\n"}),
                         NamedAfterField());

// As PID 1 (a container started from a shell) in a background job on a
// terminal set to stop background output: the kernel cannot stop PID 1 with
// SIGTTOU, so the line must go through rather than be retried for ever.
TEST(BackgroundJobOnATostopTerminal, Pid1WritesThroughAndEndsOnTerm) {
  const Ends terminal = open_terminal(TerminalMode::kCooked);
  const LaunchOptions program = shipped();
  LaunchOptions options = launching(HEARTBEAT_HOSTILE_LAUNCH);
  options.args = {"--background-job-on-tostop-terminal",
                  "--",
                  HEARTBEAT_UNSHARE,
                  "--pid",
                  "--fork",
                  "--kill-child"};
  options.args.insert(options.args.end(), program.launcher.begin(), program.launcher.end());
  options.args.push_back(program.binary);
  options.stdin_fd = terminal.writer.get();
  options.stdout_fd = terminal.writer.get();
  Child job = Child::launch(options);
  // The terminal turns the line feed into a carriage return and line feed.
  EXPECT_EQ(read_with_deadline(terminal.reader.get(), kLineSize + 1, kDeadline), "start\r\n");
  pid_t heartbeat = -1;
  ASSERT_TRUE(wait_until([&] {
    for (const pid_t unshare : children_of(job.pid())) {
      for (const pid_t grandchild : children_of(unshare)) heartbeat = grandchild;
    }
    return heartbeat > 0 && asleep_in_clock_nanosleep(heartbeat);
  })) << "PID 1 never reached its pause";
  ASSERT_EQ(kill(heartbeat, SIGTERM), 0);
  ASSERT_TRUE(ends_as(job, "exited with 143"));
  EXPECT_EQ(job.rest_of_stderr(), "");
}

}  // namespace
}  // namespace hbtest
