// SPDX-License-Identifier: MIT
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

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
// A whole command line, such as a client's for a private daemon: the binary
// first, then its arguments.
inline LaunchOptions launching(const std::vector<std::string>& command) {
  LaunchOptions options = launching(command.front().c_str());
  options.args.assign(command.begin() + 1, command.end());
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

// Lines of /proc/PID/status that show how a container's process is confined.
inline constexpr char kAsNobody[] = "Uid:\t65534\t65534\t65534\t65534\n";
inline constexpr char kInNobodysGroup[] = "Gid:\t65534\t65534\t65534\t65534\n";
inline constexpr char kWithoutCapabilities[] = "CapBnd:\t0000000000000000\n";
inline constexpr char kWithoutNewPrivileges[] = "NoNewPrivs:\t1\n";
inline constexpr char kUnderSeccompFilter[] = "Seccomp:\t2\n";

// Whether the process is PID 1 of a PID namespace of its own, and its
// /proc/PID/status shows each of `lines` as well; a failure names every line
// missing and shows the whole status.
inline ::testing::AssertionResult runs_as_pid1_with(pid_t pid,
                                                    std::initializer_list<std::string> lines) {
  const std::string status = read_text(proc_path(pid, "status"));
  std::vector<std::string> expected{"NSpid:\t" + std::to_string(pid) + "\t1\n"};
  expected.insert(expected.end(), lines.begin(), lines.end());
  std::string missing;
  for (const std::string& line : expected) {
    if (status.find(line) == std::string::npos) {
      missing += line;
    }
  }
  if (missing.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the status of process " << pid << " lacks\n"
                                       << missing << "in:\n"
                                       << status;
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
