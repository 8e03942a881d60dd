// SPDX-License-Identifier: MIT
// The pause under a seccomp profile that refuses the sleep call, or answers it
// with success or EINTR without sleeping: it falls back to another way of
// waiting and never ends early, and with no timed wait left it waits for a
// signal rather than flood its output or spin.
//
// Under emulation the profile is set on the emulator, so it filters the host
// calls the emulator makes for the program's own: each case names the
// program's calls, and host_calls_for() says what they become there.
#include <errno.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "support/heartbeat.hpp"
#include "support/profile.hpp"

namespace hbtest {
namespace {

// Long enough to catch a pause that wakes up at a sub-second scale.
constexpr Duration kIdleWatch{2000};
// A whole test binary run takes a few ticks at most; a spin takes all.
constexpr long kMostTicksWhileIdle = 5;

// One rule of a profile: these calls fail with `error`, or return 0 without
// doing anything where `error` is 0.
struct Refusal {
  int error;
  std::vector<long> calls;  // as the program makes them, on this machine
};

struct RefusedCase {
  const char* name;
  std::vector<Refusal> refusals;
  bool lines_come;  // false: no timed wait that can be trusted is left
};
void PrintTo(const RefusedCase& param, std::ostream* out) { *out << param.name; }

// The hostile_launch options that set the profile up, or nullopt where it
// cannot be set up here.
std::optional<std::vector<std::string>> profile_options(const RefusedCase& param) {
  std::vector<std::string> options;
  for (const Refusal& refusal : param.refusals) {
    const auto calls = host_call_list(refusal.calls);
    if (!calls) return std::nullopt;
    options.insert(options.end(), {"--deny", std::to_string(refusal.error) + ":" + *calls});
  }
  return options;
}

class RefusedSleep : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void SetUp() override {
    const auto options = profile_options(GetParam());
    if (!options) {
      GTEST_SKIP() << kUnreachableUnderEmulation;
    }
    profile_ = *options;
  }
  std::vector<std::string> profile_;
};

TEST_P(RefusedSleep, NeverWritesBeforeTheIntervalIsUpAndNeverSpins) {
  // The start line is written after the launch, so an alive line that keeps
  // its interval comes at least that long after the launch, however late the
  // test gets to read either line.
  const auto launched = Clock::now();
  Child child = Child::launch(under_profile(profile_, short_interval()));
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  const long ticks_before = program_thread_ticks(child.pid());
  if (GetParam().lines_come) {
    for (int line = 1; line <= 2; ++line) {
      ASSERT_EQ(child.read_stdout(kLineSize, kDeadline + kShortInterval), kAliveLine);
      EXPECT_GE(Clock::now() - launched, line * kShortInterval)
          << "alive line " << line << " came early";
    }
  } else {
    EXPECT_EQ(child.read_stdout(kLineSize, 3 * kShortInterval), "");
  }
  EXPECT_LE(program_thread_ticks(child.pid()) - ticks_before, kMostTicksWhileIdle)
      << "busy instead of waiting";
  expect_quiet_end_by_term(child);
}

// The shipped binary's pause, an hour long, under the same profile: once it
// waits, it does not wake up again, however it waits.
TEST_P(RefusedSleep, ShippedPauseDoesNotWakeUp) {
  Child child = Child::launch(under_profile(profile_, shipped()));
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(wait_until([&] { return process_state(child.pid()) == 'S'; }))
      << "never waited (state " << process_state(child.pid()) << ")";
  const long switches_before = voluntary_switches(child.pid());
  const long ticks_before = program_thread_ticks(child.pid());
  EXPECT_EQ(child.read_stdout(kLineSize, kIdleWatch), "");
  EXPECT_EQ(voluntary_switches(child.pid()) - switches_before, 0) << "woke up during the pause";
  EXPECT_LE(program_thread_ticks(child.pid()) - ticks_before, kMostTicksWhileIdle)
      << "busy instead of waiting";
  expect_quiet_end_by_term(child);
}

constexpr int kAnsweredZero = 0;  // the call "succeeds" at once

INSTANTIATE_TEST_SUITE_P(
    Profiles, RefusedSleep,
    ::testing::Values(
        RefusedCase{"clock_nanosleep_EPERM", {{EPERM, {SYS_clock_nanosleep}}}, true},
        RefusedCase{"clock_nanosleep_ENOSYS", {{ENOSYS, {SYS_clock_nanosleep}}}, true},
        RefusedCase{"clock_nanosleep_answered_0", {{kAnsweredZero, {SYS_clock_nanosleep}}}, true},
        RefusedCase{"clock_nanosleep_EINTR", {{EINTR, {SYS_clock_nanosleep}}}, true},
        RefusedCase{"clock_nanosleep_EPERM_and_nanosleep_answered_0",
                    {{EPERM, {SYS_clock_nanosleep}}, {kAnsweredZero, {SYS_nanosleep}}},
                    true},
        RefusedCase{"both_sleep_calls", {{EPERM, {SYS_clock_nanosleep, SYS_nanosleep}}}, true},
        RefusedCase{
            "both_sleep_calls_EINTR", {{EINTR, {SYS_clock_nanosleep, SYS_nanosleep}}}, true},
        RefusedCase{"clock_nanosleep_and_both_polls_but_not_nanosleep",
                    {{EPERM, {SYS_clock_nanosleep, SYS_poll, SYS_ppoll}}},
                    true},
        RefusedCase{"both_sleep_calls_and_the_clock",
                    {{EPERM, {SYS_clock_nanosleep, SYS_nanosleep, SYS_clock_gettime}}},
                    true},
        RefusedCase{"the_clock_refused_and_every_timed_wait_answered_0",
                    {{EPERM, {SYS_clock_gettime}},
                     {kAnsweredZero, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll}}},
                    false},
        RefusedCase{"every_timed_wait_answered_0",
                    {{kAnsweredZero, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll}}},
                    false},
        RefusedCase{"every_timed_wait",
                    {{EPERM,
                      {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll, SYS_select,
                       SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait}}},
                    false},
        RefusedCase{"every_timed_wait_and_pause",
                    {{EPERM,
                      {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll, SYS_select,
                       SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait, SYS_pause}}},
                    false}),
    NamedAfterField{});

}  // namespace
}  // namespace hbtest
