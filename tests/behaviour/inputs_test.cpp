// SPDX-License-Identifier: MIT
// Arguments, environment and stdin are never looked at: whatever they are, the
// output is the same.
#include <unistd.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// Runs the shipped program once per table row, varying its arguments, environment or stdin, and
// expects the same start line, pause and quiet end by signal each time. The chosen stdin kind
// decides which descriptors are set up before launch. For a terminal or pipe, input is queued
// first and read back after the child ends.
struct InputCase {
  const char* name;
  std::vector<std::string> args;
  // An empty vector is a value of its own, distinct from nullopt: empty_environment passes the
  // former, the stdin cases the latter.
  std::optional<std::vector<std::string>> env;
  enum class Stdin { kDevNull, kClosed, kTerminal, kPipeWithData } stdin_kind;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
void PrintTo(const InputCase& param, std::ostream* out) { *out << param.name; }

class Inputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(Inputs, LeaveTheOutputUnchanged) {
  const InputCase& param = GetParam();
  LaunchOptions options = shipped();
  options.args = param.args;
  options.env = param.env;
  // The test holds both ends, and reads the stdin end at the end to see that
  // nothing was consumed.
  Ends source;
  // Declared outside the switch because options.stdin_fd holds only the raw number, which must
  // stay open through launch and the final read.
  Fd stdin_end;
  switch (param.stdin_kind) {
    case InputCase::Stdin::kDevNull:
      break;
    case InputCase::Stdin::kClosed:
      options.stdin_fd = kClosed;
      break;
    case InputCase::Stdin::kTerminal:
      source = open_terminal(TerminalMode::kCooked);
      // Text enters at reader and comes out at writer, which becomes stdin. Cooked mode delivers
      // whole lines, so the newline matters.
      ASSERT_EQ(write(source.reader.get(), "typed input\n", 12), 12);
      stdin_end = std::move(source.writer);
      options.stdin_fd = stdin_end.get();
      break;
    case InputCase::Stdin::kPipeWithData:
      source = make_pipe();
      ASSERT_EQ(write(source.writer.get(), "piped input\n", 12), 12);
      // With no writer left, a read past the 12 bytes meets end of file instead of blocking.
      source.writer.reset();
      stdin_end = std::move(source.reader);
      options.stdin_fd = stdin_end.get();
      break;
  }
  Child child = Child::launch(options);
  EXPECT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
  if (param.stdin_kind == InputCase::Stdin::kTerminal ||
      param.stdin_kind == InputCase::Stdin::kPipeWithData) {
    // Had the child taken 5 bytes, only 7 would remain here.
    EXPECT_EQ(read_with_deadline(stdin_end.get(), 12, kDeadline).size(), 12U)
        << "stdin was consumed";
  }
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
