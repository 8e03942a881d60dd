// SPDX-License-Identifier: MIT
// heartbeat run from a terminal, with the keys a user would press: the
// terminal's line discipline, not another process, raises the signal.
#include <fcntl.h>
#include <pty.h>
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

class AtATerminal : public ::testing::TestWithParam<KeyCase> {
 protected:
  // Returns once the child has printed its start line and gone to sleep, so the key meets an idle
  // program and the test can expect nothing more on stdout.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Neither end leaks into a launched program as an extra descriptor.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    LaunchOptions options = shipped();
    options.stdin_fd = slave_;
    options.stdin_is_controlling_terminal = true;
    child_.emplace(Child::launch(options));
    ASSERT_EQ(child_->read_stdout(kLineSize), kStartLine);
    ASSERT_TRUE(reaches_pause(*child_));
  }

  // Runs even when SetUp failed part way, hence the checks for -1. The child goes first, since
  // closing the master hangs up the terminal, which would send a living child SIGHUP.
  void TearDown() override {
    child_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void press(char key) const { ASSERT_EQ(write(master_, &key, 1), 1); }

  int master_ = -1;
  int slave_ = -1;
  std::optional<Child> child_;
};

TEST_P(AtATerminal, KeyHasItsOutcome) {
  press(GetParam().key);
  const auto status = child_->wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after " << GetParam().name;
  EXPECT_EQ(describe_wait_status(*status), GetParam().outcome);
  EXPECT_EQ(child_->rest_of_stdout(), "");
  EXPECT_EQ(child_->rest_of_stderr(), GetParam().report);
}

// Under a new terminal's default settings byte 0x03 is the interrupt key and 0x1c the quit key,
// which reach the foreground process group as SIGINT and SIGQUIT.
INSTANTIATE_TEST_SUITE_P(Keys, AtATerminal,
                         ::testing::Values(KeyCase{"ctrl_c", '\x03', "killed by SIGINT", ""},
                                           KeyCase{"ctrl_backslash", '\x1c', "exited with 2",
                                                   "SIGQUIT: quit\nraised by the kernel\n"}),
                         NamedAfterField());

}  // namespace
}  // namespace hbtest
