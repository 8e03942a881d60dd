// SPDX-License-Identifier: MIT
// Arguments, environment and stdin are never looked at: whatever they are, the
// output is the same.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// Starts the shipped binary with one unusual input per case and expects the usual start line,
// pause and quiet end by SIGTERM. For a terminal or a pipe, the test puts 12 bytes in before the
// launch and keeps its own descriptor of the same input, then reads the bytes back once the child
// has ended. Getting all 12 shows that the child took none.
struct InputCase {
  const char* name;
  std::vector<std::string> args;
  // An empty optional and an empty list are different cases: the list asks for an environment with
  // no variables at all.
  std::optional<std::vector<std::string>> env;
  enum class Stdin { kDevNull, kClosed, kTerminal, kPipeWithData } stdin_kind;
};

class Inputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(Inputs, LeaveTheOutputUnchanged) {
  const InputCase& param = GetParam();
  LaunchOptions options = shipped();
  options.args = param.args;
  options.env = param.env;
  // -1 marks a descriptor that was not opened, which the closing lines at the end pass over.
  int master = -1;
  int held = -1;
  switch (param.stdin_kind) {
    case InputCase::Stdin::kDevNull:
      break;
    case InputCase::Stdin::kClosed:
      options.stdin_fd = kClosed;
      break;
    case InputCase::Stdin::kTerminal:
      ASSERT_EQ(openpty(&master, &held, nullptr, nullptr, nullptr), 0);
      // A terminal hands input over by whole lines by default, so the newline is what makes the 12
      // bytes readable.
      ASSERT_EQ(write(master, "typed input\n", 12), 12);
      options.stdin_fd = held;
      break;
    case InputCase::Stdin::kPipeWithData: {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      ASSERT_EQ(write(ends[1], "piped input\n", 12), 12);
      // With the writer closed, stdin holds the 12 bytes and then end of file.
      close(ends[1]);
      options.stdin_fd = held = ends[0];
      break;
    }
  }
  Child child = Child::launch(options);
  EXPECT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
  if (param.stdin_kind == InputCase::Stdin::kTerminal ||
      param.stdin_kind == InputCase::Stdin::kPipeWithData) {
    EXPECT_EQ(read_with_deadline(held, 12, kDeadline).size(), 12U) << "stdin was consumed";
  }
  // The master stays open until after the read, because closing it hangs up the terminal side.
  if (master >= 0) close(master);
  if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Inputs,
    ::testing::Values(
        InputCase{
            "arguments", {"--help", "-v", "7200", ""}, std::nullopt, InputCase::Stdin::kDevNull},
        InputCase{"empty_environment", {}, std::vector<std::string>{}, InputCase::Stdin::kDevNull},
        InputCase{"odd_environment",
                  {},
                  std::vector<std::string>{"TZ=Asia/Tokyo", "LANG=C"},
                  InputCase::Stdin::kDevNull},
        InputCase{"stdin_closed", {}, std::nullopt, InputCase::Stdin::kClosed},
        InputCase{"stdin_terminal", {}, std::nullopt, InputCase::Stdin::kTerminal},
        InputCase{"stdin_pipe_with_data", {}, std::nullopt, InputCase::Stdin::kPipeWithData}),
    NamedAfterField());

}  // namespace
}  // namespace hbtest
