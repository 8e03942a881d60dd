// SPDX-License-Identifier: MIT
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "child.hpp"
#include "fds.hpp"
#include "watch/proc.hpp"

namespace hbtest {

// Text is checked through matchers, so that a failure shows the whole text.
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

inline constexpr char kStartLine[] = "start\n";
inline constexpr char kAliveLine[] = "alive\n";
inline constexpr size_t kLineSize = 6;

inline LaunchOptions launching(const char* binary) {
  LaunchOptions options;
  options.binary = binary;
  return options;
}

// The emulator that runs another architecture's builds, from the environment
// (ctest sets it for the runs under emulation); empty for native runs.
inline std::string emulator() {
  const char* path = getenv("HEARTBEAT_TEST_EMULATOR");
  return path != nullptr ? path : "";
}
inline bool under_emulation() { return !emulator().empty(); }

// A binary under test: the native build, unless the environment variable
// `variable` names another architecture's build, which then runs under the
// emulator.
inline LaunchOptions under_test(const char* variable, const char* native_binary) {
  const char* foreign = getenv(variable);
  LaunchOptions options = launching(foreign != nullptr ? foreign : native_binary);
  if (under_emulation()) options.launcher = {emulator()};
  return options;
}

// The shipped binary, and the test build of the same sources whose interval is
// a fraction of a second.
inline LaunchOptions shipped() { return under_test("HEARTBEAT_TEST_BINARY", HEARTBEAT_BINARY); }
inline LaunchOptions short_interval() {
  return under_test("HEARTBEAT_TEST_SHORT_INTERVAL_BINARY", HEARTBEAT_SHORT_INTERVAL_BINARY);
}
inline constexpr Duration kShortInterval{HEARTBEAT_SHORT_INTERVAL_MS};

// Waits for the process to sleep in clock_nanosleep: its pause, once its line
// has gone out (a write refused again and again sleeps there too, between
// tries).
inline ::testing::AssertionResult reaches_pause(pid_t pid) {
  if (wait_until([&] { return asleep_in_clock_nanosleep(pid); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "process " << pid << " never reached its pause (state " << process_state(pid) << ")";
}
inline ::testing::AssertionResult reaches_pause(const Child& child) {
  return reaches_pause(child.pid());
}

// Waits for the child to end and checks how: `outcome` as
// describe_wait_status gives it, such as "killed by SIGTERM" or "exited with 2".
inline ::testing::AssertionResult ends_as(Child& child, const std::string& outcome,
                                          Duration timeout = kDeadline) {
  const auto status = child.wait_exit(timeout);
  if (!status) return ::testing::AssertionFailure() << "still running, expected " << outcome;
  if (describe_wait_status(*status) == outcome) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe_wait_status(*status) << ", expected " << outcome;
}

// Ends the child with SIGTERM and checks it went quietly: killed by SIGTERM,
// nothing more on stdout, nothing on stderr.
inline void expect_quiet_end_by_term(Child& child) {
  child.signal(SIGTERM);
  EXPECT_TRUE(ends_as(child, "killed by SIGTERM"));
  EXPECT_EQ(child.rest_of_stdout(), "");
  EXPECT_EQ(child.rest_of_stderr(), "");
}

// Runs `binary` as a user would and checks the whole ordinary life: the start
// line at once, the pause, and a quiet end on SIGTERM.
inline void expect_starts_idles_and_ends_on_term(const std::string& binary) {
  Child child = Child::launch(launching(binary.c_str()));
  EXPECT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  expect_quiet_end_by_term(child);
}

// A GoogleTest case name from any text: letters, digits and underscores only.
inline std::string case_name_from(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') name += c;
  }
  return name;
}

// Names each case of a parameterised suite after the `name` field of its
// parameter.
struct NamedAfterField {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name_from(info.param.name);
  }
};

}  // namespace hbtest
