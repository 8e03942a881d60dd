// heartbeat run from a terminal, with the keys a user would press: the
// terminal's line discipline, not another process, raises the signal.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

constexpr char kInterruptKey = '\x03';  // Ctrl-C
constexpr char kQuitKey = '\x1c';       // Ctrl-backslash

class AtATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    LaunchOptions options = shipped();
    options.stdin_fd = slave_;
    options.stdin_is_controlling_terminal = true;
    child_.emplace(Child::launch(options));
    ASSERT_EQ(child_->read_stdout(kLineSize), kStartLine);
    ASSERT_TRUE(reaches_pause(*child_));
  }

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

TEST_F(AtATerminal, CtrlCEndsIt) {
  press(kInterruptKey);
  const auto status = child_->wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(describe_wait_status(*status), "killed by SIGINT");
  EXPECT_EQ(child_->rest_of_stdout(), "");
  EXPECT_EQ(child_->rest_of_stderr(), "");
}

TEST_F(AtATerminal, CtrlBackslashReportsAQuitRaisedByTheKernel) {
  press(kQuitKey);
  const auto status = child_->wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after Ctrl-\\";
  EXPECT_EQ(describe_wait_status(*status), "exited with 2");
  EXPECT_EQ(child_->rest_of_stdout(), "");
  EXPECT_EQ(child_->rest_of_stderr(), "SIGQUIT: quit\nraised by the kernel\n");
}

}  // namespace
}  // namespace hbtest
