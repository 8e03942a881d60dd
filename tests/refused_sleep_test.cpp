// SPDX-License-Identifier: MIT
// The pause under a seccomp profile that refuses the sleep call: it falls back
// to another timed wait and never ends early, and with no timed wait left it
// waits for a signal rather than flood its output.
#include <errno.h>
#include <sys/syscall.h>

#include <thread>
#include <vector>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

struct RefusedCase {
  const char* name;
  int error;
  std::vector<long> refused_calls;
  bool lines_come;  // false: no timed wait is left at all
};
void PrintTo(const RefusedCase& param, std::ostream* out) { *out << param.name; }

class RefusedSleep : public ::testing::TestWithParam<RefusedCase> {};

LaunchOptions under_profile(const RefusedCase& param) {
  std::string calls;
  for (const long call : param.refused_calls) {
    if (!calls.empty()) calls += ',';
    calls += std::to_string(call);
  }
  LaunchOptions options = launching(HEARTBEAT_HOSTILE_LAUNCH);
  options.args = {"--deny", std::to_string(param.error) + ":" + calls, "--",
                  HEARTBEAT_SHORT_INTERVAL_BINARY};
  return options;
}

TEST_P(RefusedSleep, NeverWritesBeforeTheIntervalIsUp) {
  // The start line is written after the launch, so an alive line that keeps
  // its interval comes at least that long after the launch, however late the
  // test gets to read either line.
  const auto launched = Clock::now();
  Child child = Child::launch(under_profile(GetParam()));
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  if (GetParam().lines_come) {
    for (int line = 1; line <= 2; ++line) {
      ASSERT_EQ(child.read_stdout(kLineSize, kDeadline + kShortInterval), kAliveLine);
      EXPECT_GE(Clock::now() - launched, line * kShortInterval)
          << "alive line " << line << " came early";
    }
  } else {
    const long ticks_before = cpu_ticks(child.pid());
    EXPECT_EQ(child.read_stdout(kLineSize, 3 * kShortInterval), "");
    EXPECT_LE(cpu_ticks(child.pid()) - ticks_before, 2) << "busy instead of waiting";
  }
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, RefusedSleep,
    ::testing::Values(RefusedCase{"clock_nanosleep_EPERM", EPERM, {SYS_clock_nanosleep}, true},
                      RefusedCase{"clock_nanosleep_ENOSYS", ENOSYS, {SYS_clock_nanosleep}, true},
                      RefusedCase{
                          "both_sleep_calls", EPERM, {SYS_clock_nanosleep, SYS_nanosleep}, true},
                      RefusedCase{"both_sleep_calls_and_the_clock",
                                  EPERM,
                                  {SYS_clock_nanosleep, SYS_nanosleep, SYS_clock_gettime},
                                  true},
                      RefusedCase{"every_timed_wait",
                                  EPERM,
                                  {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll,
                                   SYS_select, SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait},
                                  false}),
    NamedAfterField{});

}  // namespace
}  // namespace hbtest
