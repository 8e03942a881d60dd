// SPDX-License-Identifier: MIT
// The pause under a seccomp profile that refuses the sleep call, or answers it
// with success or EINTR without sleeping: it falls back to another way of
// waiting and never ends early, and with no timed wait left it waits for a
// signal rather than flood its output or spin.
//
// Under emulation the profile is set on the emulator, so it filters the host
// calls the emulator makes for the program's own: each case names the
// program's calls, and host_calls_for() says what they become there. Each
// runs in a sandbox of its own (support/sandboxed.hpp).
#include <errno.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "support/heartbeat.hpp"
#include "support/profile.hpp"
#include "support/sandboxed.hpp"

namespace hbtest {
namespace {

// Long enough to catch a pause that wakes up at a sub-second scale.
constexpr Duration kIdleWatch{2000};
// A whole test binary run takes a few ticks at most; a spin takes all.
constexpr long kMostTicksWhileIdle = 5;

struct RefusedCase {
  const char* name;
  std::vector<Rule> rules;
  bool lines_come;  // false: no timed wait that can be trusted is left
};
void PrintTo(const RefusedCase& param, std::ostream* out) { *out << param.name; }

class RefusedSleep : public UnderProfile<RefusedCase> {};

TEST_P(RefusedSleep, NeverWritesBeforeTheIntervalIsUpAndNeverSpins) {
  // The start line is written after the launch, so an alive line that keeps
  // its interval comes at least that long after the launch, however late the
  // test gets to read either line.
  const auto launched = Clock::now();
  Sandboxed sandbox(profile_, short_interval(), false);
  Child& launcher = sandbox.launcher();
  ASSERT_EQ(launcher.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(sandbox.find_processes());
  const long ticks_before = program_thread_ticks(sandbox.heartbeat());
  if (GetParam().lines_come) {
    for (int line = 1; line <= 2; ++line) {
      ASSERT_EQ(launcher.read_stdout(kLineSize, kDeadline + kShortInterval), kAliveLine);
      EXPECT_GE(Clock::now() - launched, line * kShortInterval)
          << "alive line " << line << " came early";
    }
  } else {
    EXPECT_EQ(launcher.read_stdout(kLineSize, 3 * kShortInterval), "");
  }
  EXPECT_LE(program_thread_ticks(sandbox.heartbeat()) - ticks_before, kMostTicksWhileIdle)
      << "busy instead of waiting";
  EXPECT_TRUE(sandbox.others_untouched());
  expect_quiet_end_by_term(sandbox);
}

// The shipped binary's pause, an hour long, under the same profile: once it
// waits, it does not wake up again, however it waits.
TEST_P(RefusedSleep, ShippedPauseDoesNotWakeUp) {
  Sandboxed sandbox(profile_, shipped(), false);
  ASSERT_EQ(sandbox.launcher().read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  ASSERT_TRUE(wait_until([&] { return process_state(heartbeat) == 'S'; }))
      << "never waited (state " << process_state(heartbeat) << ")";
  const long switches_before = voluntary_switches(heartbeat);
  const long ticks_before = program_thread_ticks(heartbeat);
  EXPECT_EQ(sandbox.launcher().read_stdout(kLineSize, kIdleWatch), "");
  EXPECT_EQ(voluntary_switches(heartbeat) - switches_before, 0) << "woke up during the pause";
  EXPECT_LE(program_thread_ticks(heartbeat) - ticks_before, kMostTicksWhileIdle)
      << "busy instead of waiting";
  EXPECT_TRUE(sandbox.others_untouched());
  expect_quiet_end_by_term(sandbox);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, RefusedSleep,
    ::testing::Values(
        RefusedCase{"clock_nanosleep_EPERM", {deny(EPERM, {SYS_clock_nanosleep})}, true},
        RefusedCase{"clock_nanosleep_ENOSYS", {deny(ENOSYS, {SYS_clock_nanosleep})}, true},
        RefusedCase{
            "clock_nanosleep_answered_0", {deny(kAnsweredZero, {SYS_clock_nanosleep})}, true},
        RefusedCase{"clock_nanosleep_EINTR", {deny(EINTR, {SYS_clock_nanosleep})}, true},
        RefusedCase{"clock_nanosleep_EPERM_and_nanosleep_answered_0",
                    {deny(EPERM, {SYS_clock_nanosleep}), deny(kAnsweredZero, {SYS_nanosleep})},
                    true},
        RefusedCase{"both_sleep_calls", {deny(EPERM, {SYS_clock_nanosleep, SYS_nanosleep})}, true},
        RefusedCase{
            "both_sleep_calls_EINTR", {deny(EINTR, {SYS_clock_nanosleep, SYS_nanosleep})}, true},
        RefusedCase{"clock_nanosleep_and_both_polls_but_not_nanosleep",
                    {deny(EPERM, {SYS_clock_nanosleep, SYS_poll, SYS_ppoll})},
                    true},
        RefusedCase{"both_sleep_calls_and_the_clock",
                    {deny(EPERM, {SYS_clock_nanosleep, SYS_nanosleep, SYS_clock_gettime})},
                    true},
        RefusedCase{
            "the_clock_refused_and_every_timed_wait_answered_0",
            {deny(EPERM, {SYS_clock_gettime}),
             deny(kAnsweredZero, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll})},
            false},
        RefusedCase{
            "every_timed_wait_answered_0",
            {deny(kAnsweredZero, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll})},
            false},
        RefusedCase{"every_timed_wait",
                    {deny(EPERM, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll,
                                  SYS_select, SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait})},
                    false},
        RefusedCase{
            "every_timed_wait_and_pause",
            {deny(EPERM, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll, SYS_select,
                          SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait, SYS_pause})},
            false}),
    NamedAfterField{});

}  // namespace
}  // namespace hbtest
