// SPDX-License-Identifier: MIT
// heartbeat under a kernel interface that refuses calls, answers them with 0
// or EINTR without carrying them out, kills or traps them, or has a
// supervisor answer for the kernel (a clock that stands still, a write that
// reports more than asked): while time really passes the lines keep coming,
// never more than one an interval and, where a witness of time is left, one
// every interval on time; the process never spins; and it never signals
// anything but itself.
//
// Each case runs in a PID namespace of its own as an unprivileged user, with
// two sentinel processes beside it (support/pid_sandbox.cpp): a signal sent
// to anything but itself lands on a sentinel, and nowhere else. The sandbox
// is tried too: its launcher killed, nothing of its namespace is left.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/timed_wait.hpp"
#include "support/heartbeat.hpp"
#include "support/job_calls.hpp"
#include "support/profile.hpp"
#include "support/sandboxed.hpp"

namespace hbtest {
namespace {

// Long enough for a pause that trusts a witness of one-second resolution to
// end, and short enough to run every case in turn.
constexpr int kWatchedIntervals = 9;
// A spin takes a whole core: about 100 ticks a second. An idle process takes
// none, and the lines of the watch a few at most, more under emulation.
constexpr long kMostTicksWhileIdle = 10;
constexpr Duration kIdleWatch{1000};

// Every call a process can wait in with a timeout, and every call it can wait
// in for good, as heartbeat's own waits and the C library's make them, and a
// read (of a pipe of its own, the one wait left where all these are refused).
const std::vector<long> kTimedWaits = {SYS_clock_nanosleep, SYS_nanosleep,  SYS_poll,
                                       SYS_ppoll,           SYS_select,     SYS_pselect6,
                                       SYS_epoll_wait,      SYS_epoll_pwait};
const std::vector<long> kEndlessWaits = {SYS_pause, SYS_rt_sigsuspend, SYS_rt_sigtimedwait,
                                         SYS_futex};
const std::vector<long> kReadingOwnPipe = {SYS_read, SYS_pipe, SYS_pipe2};

std::vector<long> joined(std::initializer_list<std::vector<long>> lists) {
  std::vector<long> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// Exactly the calls of the job, as the program's table has them
// (support/job_calls.hpp).
const std::vector<long> kJobOnly = job_call_numbers();
// What systemd 252 puts in its groups @default, @signal, @timer and @basic-io,
// as `systemd-analyze syscall-filter` lists them, for the calls x86-64 has: a
// unit's SystemCallFilter= of those groups, killing the rest, leaves no
// statx, fstat or poll, which the ordinary edges never need.
const std::vector<long> kSystemdDefaultSignalTimerBasicIo = {
    // @default
    SYS_arch_prctl, SYS_brk, SYS_clock_getres, SYS_clock_gettime, SYS_clock_nanosleep, SYS_execve,
    SYS_exit, SYS_exit_group, SYS_futex, SYS_get_robust_list, SYS_getegid, SYS_geteuid, SYS_getgid,
    SYS_getgroups, SYS_getpgid, SYS_getpgrp, SYS_getpid, SYS_getppid, SYS_getrandom, SYS_getresgid,
    SYS_getresuid, SYS_getrlimit, SYS_getsid, SYS_gettid, SYS_gettimeofday, SYS_getuid,
    SYS_membarrier, SYS_mmap, SYS_mprotect, SYS_munmap, SYS_nanosleep, SYS_pause, SYS_prlimit64,
    SYS_restart_syscall, SYS_rseq, SYS_rt_sigreturn, SYS_sched_getaffinity, SYS_sched_yield,
    SYS_set_robust_list, SYS_set_tid_address, SYS_time,
    // @signal
    SYS_rt_sigaction, SYS_rt_sigpending, SYS_rt_sigprocmask, SYS_rt_sigsuspend, SYS_rt_sigtimedwait,
    SYS_sigaltstack, SYS_signalfd, SYS_signalfd4,
    // @timer
    SYS_alarm, SYS_getitimer, SYS_setitimer, SYS_timer_create, SYS_timer_delete,
    SYS_timer_getoverrun, SYS_timer_gettime, SYS_timer_settime, SYS_timerfd_create,
    SYS_timerfd_gettime, SYS_timerfd_settime, SYS_times,
    // @basic-io
    SYS_close, SYS_close_range, SYS_dup, SYS_dup2, SYS_dup3, SYS_lseek, SYS_pread64, SYS_preadv,
    SYS_preadv2, SYS_pwrite64, SYS_pwritev, SYS_pwritev2, SYS_read, SYS_readv, SYS_write,
    SYS_writev};
// The witnesses of time, each its own call, and the count of times blocked.
const std::vector<long> kClockAndTimer = {SYS_clock_gettime, SYS_timer_create, SYS_timer_settime,
                                          SYS_timer_gettime};
const std::vector<long> kEveryWitness = joined({kClockAndTimer, {SYS_times, SYS_sysinfo}});
// A value a witness never moves from.
constexpr long kStandingStill = 12345;
// poll's second argument: a poll on none is a wait for its timeout alone.
constexpr unsigned kPollDescriptorCount = 1;

enum class Lines {
  kKeepComing,  // at least one alive line over the watch, never more than one an interval
  kOnTime,      // a line every interval, each within the row's margin of its time
  kNone,        // the start line alone: no wait that can be trusted is left
};
enum class Cpu { kIdle, kMaySpin };

// How late a line may come, after the interval that began with the line
// before it, by the witness of time the process must go by. Each pause starts
// once the line before has gone out, so the margin is per line, not summed.
// A clock or a timer of its own: a small fraction of an interval, for the
// wake-up and the test's own read under load.
constexpr Duration kExactWitness = kShortInterval / 4;
// The uptime, in whole seconds: a reading may be up to one unit ahead of the
// time that has passed, and one unit more is waited; and a margin for the
// wake-up and the test's own read under load.
constexpr Duration kUptimeWitness =
    2 * std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(heartbeat::kUptimeUnitNs)) +
    Duration{500};

// A sleep cut short this late in an interval: a pause that lost the time it
// waited would make its line this much late, well past any margin below.
constexpr int kLateCutMs = static_cast<int>(kShortInterval.count() * 7 / 8);

struct HostileCase {
  const char* name;
  std::vector<Rule> rules;
  Lines lines;
  Duration late_by_at_most = kExactWitness;  // for Lines::kOnTime
  // The pause in which the witness is found wanting (answered 0, frozen)
  // loses the time it waited with it: the first line may come an interval
  // late, and every line after it on time.
  bool first_pause_may_run_an_interval_long = false;
  // Why the row cannot be told apart under a user-mode emulator, if it cannot.
  const char* native_only = nullptr;
  bool as_pid1 = false;
  // Where every wait is refused and it is not PID 1, the process stops
  // itself rather than spin.
  bool stops_itself = false;
  Cpu cpu = Cpu::kIdle;
  // Where it can tell neither its thread id nor its pid, it takes the side
  // of PID 1, on which the ending signals are caught: TERM ends it with 143.
  bool takes_itself_for_pid1 = false;
  // Dispositions and mask heartbeat inherits.
  std::vector<int> ignored_at_launch = {};
  std::vector<int> blocked_at_launch = {};
};
void PrintTo(const HostileCase& param, std::ostream* out) { *out << param.name; }

// A case that is its profile alone.
struct ProfileCase {
  const char* name;
  std::vector<Rule> rules;
};
void PrintTo(const ProfileCase& param, std::ostream* out) { *out << param.name; }

class HostileKernel : public UnderProfile<HostileCase> {};

// Reads whatever comes on stdout until the deadline, noting when each line
// arrived.
struct Arrival {
  std::string line;
  Clock::duration after_launch;
};
std::vector<Arrival> lines_until(Child& child, Clock::time_point launched,
                                 Clock::time_point deadline) {
  std::vector<Arrival> arrivals;
  for (;;) {
    const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    if (left <= Duration{0}) return arrivals;
    const std::string line = child.read_stdout(kLineSize, left);
    if (line.empty()) return arrivals;
    arrivals.push_back({line, Clock::now() - launched});
  }
}

long milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<Duration>(duration).count();
}

// No silence longer than an interval and the margin, from the start line to
// the end of the watch: each line comes in time after the one before it, and
// no interval of the watch goes without its line (but the one the watch's
// end cuts short).
::testing::AssertionResult every_line_on_time(Clock::duration start_line,
                                              const std::vector<Arrival>& arrivals,
                                              Clock::duration watch_end, Duration margin,
                                              bool first_pause_may_run_an_interval_long) {
  Clock::duration previous = start_line;
  std::string times = "start line at " + std::to_string(milliseconds(start_line)) + " ms";
  for (const Arrival& arrival : arrivals)
    times += ", " + std::to_string(milliseconds(arrival.after_launch));
  times +=
      " ms after the launch; the watch ended at " + std::to_string(milliseconds(watch_end)) + " ms";
  for (size_t index = 0; index <= arrivals.size(); ++index) {
    const Clock::duration next = index < arrivals.size() ? arrivals[index].after_launch : watch_end;
    const int intervals = index == 0 && first_pause_may_run_an_interval_long ? 2 : 1;
    if (next - previous > intervals * kShortInterval + margin) {
      return ::testing::AssertionFailure()
             << (index < arrivals.size() ? "alive line " + std::to_string(index + 1) + " came "
                                         : "no alive line " + std::to_string(index + 1) + ", ")
             << milliseconds(next - previous - intervals * kShortInterval) << " ms later than "
             << intervals << " interval(s) after "
             << (index == 0 ? "the start line" : "the line before") << ", more than "
             << margin.count() << " ms (" << times << ")";
    }
    previous = next;
  }
  return ::testing::AssertionSuccess() << times;
}

TEST_P(HostileKernel, LinesWhileTimePassesNoSpinAndNoSignalToOthers) {
  const HostileCase& param = GetParam();
  if (param.native_only != nullptr && under_emulation()) GTEST_SKIP() << param.native_only;
  const auto launched = Clock::now();
  LaunchOptions program = short_interval();
  program.ignored = param.ignored_at_launch;
  program.blocked = param.blocked_at_launch;
  Sandboxed sandbox(profile_, program, param.as_pid1);
  Child& launcher = sandbox.launcher();
  ASSERT_EQ(launcher.read_stdout(kLineSize), kStartLine);
  const Clock::duration start_line = Clock::now() - launched;
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  const long ticks_before = program_thread_ticks(heartbeat);

  const auto watch_end = Clock::now() + kWatchedIntervals * kShortInterval;
  const auto arrivals = lines_until(launcher, launched, watch_end);
  for (size_t index = 0; index < arrivals.size(); ++index) {
    if (arrivals[index].line != kAliveLine) {
      ADD_FAILURE() << "line " << index + 1 << " after start is \"" << arrivals[index].line
                    << "\" (" << arrivals.size() << " lines in all)";
      break;
    }
    // The start line went out after the launch, so the n-th alive line of a
    // pause that keeps its interval comes n intervals after it, or later.
    if (arrivals[index].after_launch < static_cast<int>(index + 1) * kShortInterval) {
      ADD_FAILURE() << "alive line " << index + 1 << " came early, "
                    << std::chrono::duration_cast<Duration>(arrivals[index].after_launch).count()
                    << " ms after the launch (" << arrivals.size() << " lines in all)";
      break;
    }
  }
  if (param.lines == Lines::kKeepComing) {
    EXPECT_GE(arrivals.size(), 1U)
        << "silent while " << kWatchedIntervals << " intervals really passed";
  } else if (param.lines == Lines::kOnTime) {
    EXPECT_TRUE(every_line_on_time(start_line, arrivals, watch_end - launched,
                                   param.late_by_at_most,
                                   param.first_pause_may_run_an_interval_long));
  } else {
    EXPECT_EQ(arrivals.size(), 0U) << "lines without a wait that can be trusted";
  }
  if (param.cpu == Cpu::kIdle) {
    EXPECT_LE(program_thread_ticks(heartbeat) - ticks_before, kMostTicksWhileIdle)
        << "busy instead of waiting";
  }
  if (param.stops_itself) {
    EXPECT_TRUE(wait_until([&] { return process_state(heartbeat) == 'T'; }))
        << "did not stop itself (state " << process_state(heartbeat) << ")";
  }
  EXPECT_TRUE(sandbox.others_untouched());

  ASSERT_EQ(kill(heartbeat, SIGTERM), 0);
  // A stopped process acts on the TERM once continued, as a service manager
  // that sends SIGCONT after SIGTERM does.
  if (param.stops_itself) {
    ASSERT_EQ(kill(heartbeat, SIGCONT), 0);
  }
  const bool ends_as_pid1 = param.as_pid1 || param.takes_itself_for_pid1;
  EXPECT_TRUE(ends_as(launcher, ends_as_pid1 ? "exited with 143" : "killed by SIGTERM"));
  // Where lines keep coming, one may fall between the end of the watch and
  // the TERM.
  const std::string rest = launcher.rest_of_stdout();
  EXPECT_TRUE(rest.empty() || (param.lines != Lines::kNone && rest == kAliveLine))
      << "after the watch: \"" << rest << "\"";
  EXPECT_EQ(launcher.rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, HostileKernel,
    ::testing::Values(
        // The last resort where nothing can wait: itself, and nothing else.
        HostileCase{.name = "every_wait",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe}))},
                    .lines = Lines::kNone,
                    .stops_itself = true},
        HostileCase{
            .name = "every_wait_and_getpid_EPERM",
            .rules = {deny(EPERM,
                           joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe, {SYS_getpid}}))},
            .lines = Lines::kNone,
            .stops_itself = true},
        HostileCase{.name = "every_wait_and_getpid_answered_0",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe})),
                              deny(kAnsweredZero, {SYS_getpid})},
                    .lines = Lines::kNone,
                    .stops_itself = true},
        // Where it cannot tell who it is, it signals nothing, and TERM
        // still ends it.
        HostileCase{.name = "set_tid_address_and_getpid_EPERM",
                    .rules = {deny(EPERM, {SYS_set_tid_address, SYS_getpid})},
                    .lines = Lines::kOnTime,
                    .takes_itself_for_pid1 = true},
        // It stops itself by a timer of its own, which needs no id.
        HostileCase{.name = "every_wait_set_tid_address_and_getpid_EPERM",
                    .rules = {deny(EPERM, joined({kTimedWaits,
                                                  kEndlessWaits,
                                                  kReadingOwnPipe,
                                                  {SYS_set_tid_address, SYS_getpid}}))},
                    .lines = Lines::kNone,
                    .stops_itself = true,
                    .takes_itself_for_pid1 = true},
        HostileCase{.name = "every_wait_and_set_tid_address_answered_0",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe})),
                              deny(kAnsweredZero, {SYS_set_tid_address})},
                    .lines = Lines::kNone,
                    .stops_itself = true,
                    .takes_itself_for_pid1 = true},
        // An id that is another process's sends nothing there.
        HostileCase{
            .name = "every_wait_and_getpid_EPERM_and_set_tid_address_lying",
            .rules = {deny(EPERM,
                           joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe, {SYS_getpid}})),
                      notify(SYS_set_tid_address, "return=2")},
            .lines = Lines::kNone,
            .stops_itself = true},
        // Only SIGSTOP stops whatever the process inherited.
        HostileCase{.name = "every_wait_with_SIGTSTP_ignored",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe}))},
                    .lines = Lines::kNone,
                    .stops_itself = true,
                    .ignored_at_launch = {SIGTSTP}},
        HostileCase{.name = "every_wait_with_SIGTSTP_blocked",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe}))},
                    .lines = Lines::kNone,
                    .stops_itself = true,
                    .blocked_at_launch = {SIGTSTP}},
        // With the stop's timer refused too, nothing is left to stop it but a
        // signal to its group, which would stop the sentinel there: it tries
        // its waits again instead, the one case outside PID 1 that may spin.
        HostileCase{
            .name = "every_wait_and_timer_create_EPERM",
            .rules = {deny(
                EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe, {SYS_timer_create}}))},
            .lines = Lines::kNone,
            .cpu = Cpu::kMaySpin},
        // As PID 1 the ending signals must still end it, and where nothing
        // can block at all it retries: the one case that may spin.
        HostileCase{.name = "pid1_getpid_EPERM",
                    .rules = {deny(EPERM, {SYS_getpid})},
                    .lines = Lines::kOnTime,
                    .as_pid1 = true},
        HostileCase{.name = "pid1_getpid_answered_0",
                    .rules = {deny(kAnsweredZero, {SYS_getpid})},
                    .lines = Lines::kOnTime,
                    .as_pid1 = true},
        HostileCase{.name = "pid1_every_wait",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits}))},
                    .lines = Lines::kNone,
                    .as_pid1 = true},
        HostileCase{.name = "pid1_every_wait_and_reading_a_pipe",
                    .rules = {deny(EPERM, joined({kTimedWaits, kEndlessWaits, kReadingOwnPipe}))},
                    .lines = Lines::kNone,
                    .as_pid1 = true,
                    .cpu = Cpu::kMaySpin},
        // Time that really passes, with the clock unable to show it. Where
        // it answers 0 or stands still, the first line still comes an interval
        // late.
        HostileCase{.name = "clock_answered_0",
                    .rules = {deny(kAnsweredZero, {SYS_clock_gettime})},
                    .lines = Lines::kOnTime,
                    .first_pause_may_run_an_interval_long = true},
        HostileCase{.name = "clock_frozen",
                    .rules = {notify(SYS_clock_gettime, "frozen")},
                    .lines = Lines::kOnTime,
                    .first_pause_may_run_an_interval_long = true},
        HostileCase{.name = "clock_and_getrusage_EPERM",
                    .rules = {deny(EPERM, {SYS_clock_gettime, SYS_getrusage})},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "clock_times_and_getrusage_EPERM",
                    .rules = {deny(EPERM, {SYS_clock_gettime, SYS_times, SYS_getrusage})},
                    .lines = Lines::kOnTime},
        // A timer of its own that always says it has its whole span left
        // stands still as the clock can: the pause that finds it so waits
        // again by the next witness.
        HostileCase{
            .name = "clock_EPERM_and_timer_gettime_answered_0",
            .rules = {deny(EPERM, {SYS_clock_gettime}), deny(kAnsweredZero, {SYS_timer_gettime})},
            .lines = Lines::kOnTime,
            .first_pause_may_run_an_interval_long = true},
        HostileCase{.name = "clock_works_once_then_EPERM",
                    .rules = {notify(SYS_clock_gettime, "continue,fail=" + std::to_string(EPERM))},
                    .lines = Lines::kOnTime,
                    .first_pause_may_run_an_interval_long = true},
        // Each witness in turn the last one left, each in its own unit.
        HostileCase{.name = "clock_and_timer_EPERM",
                    .rules = {deny(EPERM, kClockAndTimer)},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "clock_timer_and_times_EPERM",
                    .rules = {deny(EPERM, joined({kClockAndTimer, {SYS_times}}))},
                    .lines = Lines::kOnTime,
                    // Whole seconds, and one more waited: up to 2 s late.
                    .late_by_at_most = kUptimeWitness},
        // No witness: a sleep's word, where the count of times blocked
        // confirms it, or cannot be believed either way.
        HostileCase{.name = "every_witness_EPERM",
                    .rules = {deny(EPERM, kEveryWitness)},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "every_witness_EPERM_and_getrusage_answered_0",
                    .rules = {deny(EPERM, kEveryWitness), deny(kAnsweredZero, {SYS_getrusage})},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "times_answered_0_and_getrusage_answered_0",
                    .rules = {deny(EPERM, joined({kClockAndTimer, {SYS_sysinfo}})),
                              deny(kAnsweredZero, {SYS_times, SYS_getrusage})},
                    .lines = Lines::kOnTime,
                    .first_pause_may_run_an_interval_long = true},
        HostileCase{.name = "sysinfo_answered_0_and_getrusage_answered_0",
                    .rules = {deny(EPERM, joined({kClockAndTimer, {SYS_times}})),
                              deny(kAnsweredZero, {SYS_sysinfo, SYS_getrusage})},
                    .lines = Lines::kOnTime,
                    // The pause that finds it frozen waits one of its whole
                    // seconds more.
                    .late_by_at_most = Duration{1100},
                    .first_pause_may_run_an_interval_long = true},
        HostileCase{.name = "times_frozen_and_getrusage_EPERM",
                    .rules = {deny(EPERM, joined({kClockAndTimer, {SYS_sysinfo, SYS_getrusage}})),
                              notify(SYS_times, "return=" + std::to_string(kStandingStill))},
                    .lines = Lines::kOnTime,
                    .first_pause_may_run_an_interval_long = true},
        // A count that goes up at every call, and waits answered at once:
        // neither is believed, and nothing floods.
        HostileCase{
            .name = "getrusage_counting_up_and_every_timed_wait_answered_0",
            .rules = {deny(EPERM, joined({kClockAndTimer, {SYS_times}})),
                      notify(SYS_getrusage, "counting_up"), deny(kAnsweredZero, kTimedWaits)},
            .lines = Lines::kNone},
        // The one sleep left answered at once, while it still refuses what
        // the kernel refuses: only the count of times blocked shows that it
        // never waited.
        HostileCase{
            .name = "every_witness_and_both_sleep_calls_EPERM_and_a_poll_on_nothing_answered_0",
            .rules = {deny(EPERM, joined({kEveryWitness, {SYS_clock_nanosleep, SYS_nanosleep}})),
                      deny_where_zero(kAnsweredZero, kPollDescriptorCount, {SYS_poll})},
            .lines = Lines::kNone},
        HostileCase{.name = "every_witness_EPERM_and_every_timed_wait_answered_0",
                    .rules = {deny(EPERM, kEveryWitness), deny(kAnsweredZero, kTimedWaits)},
                    .lines = Lines::kNone},
        HostileCase{.name = "every_witness_and_getrusage_EPERM_and_every_timed_wait_answered_0",
                    .rules = {deny(EPERM, joined({kEveryWitness, {SYS_getrusage}})),
                              deny(kAnsweredZero, kTimedWaits)},
                    .lines = Lines::kNone},
        // A sleep an emulator cuts short with EINTR, late in a real wait.
        HostileCase{.name = "every_sleep_cut_short_late_by_EINTR",
                    .rules = {notify(SYS_clock_nanosleep, "late_eintr=100")},
                    .lines = Lines::kOnTime,
                    // Under emulation the emulator's own handling of each cut
                    // adds up to about 200 ms to the first line; a pause that
                    // lost the time it waited would be a whole interval late.
                    .late_by_at_most = Duration{300}},
        // One sleep cut short late, the rest left alone: the pause goes on
        // for what is left of it, not for a whole interval again, so the line
        // is on time.
        HostileCase{.name = "the_first_sleep_cut_short_late_by_EINTR",
                    .rules = {notify(SYS_clock_nanosleep,
                                     "late_eintr=" + std::to_string(kLateCutMs) + ",continue")},
                    .lines = Lines::kOnTime,
                    .native_only = "native only: the emulator makes the host's sleep again for "
                                   "its whole span when it is cut short, so the time lost would "
                                   "be the emulator's"},
        // The clock lost after that sleep: the pause goes on by the next
        // witness for what was left of it. The wait in which the clock is
        // lost is waited again, so the line may be that much late.
        HostileCase{
            .name = "the_first_sleep_cut_short_late_then_the_clock_EPERM",
            .rules = {notify(SYS_clock_nanosleep,
                             "late_eintr=" + std::to_string(kLateCutMs) + ",continue"),
                      notify(SYS_clock_gettime, "continue*2,fail=" + std::to_string(EPERM))},
            .lines = Lines::kOnTime,
            .late_by_at_most = kShortInterval / 2},
        // A trapped call it can do without reads as refused, whatever the
        // trap leaves in the call's return register: the call's own number
        // here, which a count of ticks would take for a clock standing still.
        HostileCase{.name = "mprotect_trapped",
                    .rules = {trap_on({SYS_mprotect})},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "clock_EPERM_and_timer_create_trapped",
                    .rules = {deny(EPERM, {SYS_clock_gettime}), trap_on({SYS_timer_create})},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "clock_and_timer_EPERM_and_times_trapped",
                    .rules = {deny(EPERM, kClockAndTimer), trap_on({SYS_times})},
                    .lines = Lines::kOnTime,
                    .late_by_at_most = kUptimeWitness},
        // Trapped before anything else of the start-up but the first
        // disposition: SIGSYS is caught by then.
        HostileCase{.name = "sigaltstack_trapped",
                    .rules = {trap_on({SYS_sigaltstack})},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "allow_list_of_the_job_killing_the_rest",
                    .rules = {allow_only(kJobOnly, Otherwise::kKill)},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "systemd_default_signal_timer_and_basic_io_killing_the_rest",
                    .rules = {allow_only(kSystemdDefaultSignalTimerBasicIo, Otherwise::kKill)},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "allow_list_of_the_job_trapping_the_rest",
                    .rules = {allow_only(kJobOnly, Otherwise::kTrap)},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "allow_list_of_the_job",
                    .rules = {allow_only(kJobOnly)},
                    .lines = Lines::kOnTime},
        // A sleep that does not sleep, and a witness left to show it.
        HostileCase{
            .name = "clock_times_sysinfo_and_getrusage_EPERM_and_the_sleep_answered_0",
            .rules = {deny(EPERM, {SYS_clock_gettime, SYS_times, SYS_sysinfo, SYS_getrusage}),
                      deny(kAnsweredZero, {SYS_clock_nanosleep})},
            .lines = Lines::kOnTime},
        // A sleep cut short that says it slept the whole time, and really
        // blocked: only a witness shows that the time has not passed.
        HostileCase{.name = "clock_times_sysinfo_EPERM_and_the_sleep_cut_short",
                    .rules = {deny(EPERM, {SYS_clock_gettime, SYS_times, SYS_sysinfo}),
                              notify(SYS_clock_nanosleep, "late=100")},
                    .lines = Lines::kOnTime},
        // No witness of time at all, and a sleep that does not sleep: still
        // no more than one line an interval.
        HostileCase{
            .name = "every_witness_and_getrusage_EPERM_and_the_sleep_answered_0",
            .rules = {deny(EPERM, {SYS_clock_gettime, SYS_timer_create, SYS_timer_settime,
                                   SYS_timer_gettime, SYS_times, SYS_sysinfo, SYS_getrusage}),
                      deny(kAnsweredZero, {SYS_clock_nanosleep})},
            .lines = Lines::kOnTime},
        // Writes answered for the kernel.
        HostileCase{.name = "write_answers_more_than_asked",
                    .rules = {notify(SYS_write, "over=100")},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "first_write_EINTR",
                    .rules = {notify(SYS_write, "fail=" + std::to_string(EINTR) + ",continue")},
                    .lines = Lines::kOnTime},
        HostileCase{.name = "first_write_EINTR_twice",
                    .rules = {notify(SYS_write, "fail=" + std::to_string(EINTR) + "*2,continue")},
                    .lines = Lines::kOnTime},
        // A profile that kills or traps a call the job never makes changes
        // nothing.
        HostileCase{
            .name = "socket_killed", .rules = {kill_on({SYS_socket})}, .lines = Lines::kOnTime},
        HostileCase{
            .name = "socket_trapped", .rules = {trap_on({SYS_socket})}, .lines = Lines::kOnTime}),
    NamedAfterField{});

// A full non-blocking stdout whose poll does not wait, or whose waits
// between tries are refused or answered without waiting: the line goes out
// once the pipe drains, and until then the process waits between tries.
class FullStdout : public UnderProfile<ProfileCase> {};

TEST_P(FullStdout, WaitsWithoutSpinningAndWritesOnceDrained) {
  Ends stdout_pipe = make_pipe();
  const size_t stuffed = fill_pipe(stdout_pipe.writer.get(), true);
  ASSERT_GT(stuffed, 0U);
  LaunchOptions program = short_interval();
  program.stdout_fd = stdout_pipe.writer.get();
  Sandboxed sandbox(profile_, program, false);
  stdout_pipe.writer.reset();
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  const long ticks_before = program_thread_ticks(heartbeat);

  std::this_thread::sleep_for(kIdleWatch);
  EXPECT_LE(program_thread_ticks(heartbeat) - ticks_before, kMostTicksWhileIdle)
      << "busy while stdout is full";
  ASSERT_EQ(read_with_deadline(stdout_pipe.reader.get(), stuffed, kDeadline).size(), stuffed);
  EXPECT_EQ(read_with_deadline(stdout_pipe.reader.get(), kLineSize, kDeadline), kStartLine)
      << "the line never went out once the pipe drained";
  EXPECT_EQ(read_with_deadline(stdout_pipe.reader.get(), kLineSize, kDeadline + kShortInterval),
            kAliveLine);
  EXPECT_TRUE(sandbox.others_untouched());

  ASSERT_EQ(kill(heartbeat, SIGTERM), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Polls, FullStdout,
    ::testing::Values(
        ProfileCase{"poll_answered_0", {deny(kAnsweredZero, {SYS_poll, SYS_ppoll})}},
        ProfileCase{"poll_EINTR", {deny(EINTR, {SYS_poll, SYS_ppoll})}},
        // A sleep answered at once is no wait: the next way waits.
        ProfileCase{"clock_nanosleep_answered_0", {deny(kAnsweredZero, {SYS_clock_nanosleep})}},
        // The sleeps between tries are judged as the pause's are: with the
        // clock refused, a sleep answered at once is told by another witness.
        ProfileCase{"clock_EPERM_and_the_sleep_answered_0",
                    {deny(EPERM, {SYS_clock_gettime}), deny(kAnsweredZero, {SYS_clock_nanosleep})}},
        // No sleep to be had between tries, and the first poll, the one for
        // its timeout alone, refused: a poll for room waits instead.
        ProfileCase{"both_sleep_calls_EPERM_and_the_first_poll_EPERM",
                    {deny(EPERM, {SYS_clock_nanosleep, SYS_nanosleep}),
                     notify(SYS_poll, "fail=" + std::to_string(EPERM) + ",continue")}},
        // The retries make only the job's calls.
        ProfileCase{"allow_list_of_the_job_killing_the_rest",
                    {allow_only(kJobOnly, Otherwise::kKill)}},
        ProfileCase{"systemd_default_signal_timer_and_basic_io_killing_the_rest",
                    {allow_only(kSystemdDefaultSignalTimerBasicIo, Otherwise::kKill)}}),
    NamedAfterField{});

// The reader gone while the kind of stdout cannot be told, or is told wrong:
// the write's EPIPE still means a broken pipe, which ends the process, as PID
// 1 with 141.
struct BrokenPipeCase {
  const char* name;
  std::vector<Rule> rules;
  bool as_pid1 = false;
};
void PrintTo(const BrokenPipeCase& param, std::ostream* out) { *out << param.name; }

class BrokenPipe : public UnderProfile<BrokenPipeCase> {};

TEST_P(BrokenPipe, EndsTheProcessAtTheStartLine) {
  Ends stdout_pipe = make_pipe();
  stdout_pipe.reader.reset();
  LaunchOptions program = short_interval();
  program.stdout_fd = stdout_pipe.writer.get();
  Sandboxed sandbox(profile_, program, GetParam().as_pid1);
  stdout_pipe.writer.reset();
  ASSERT_TRUE(
      ends_as(sandbox.launcher(), GetParam().as_pid1 ? "exited with 141" : "killed by SIGPIPE"))
      << "with the reader gone";
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    StatusCalls, BrokenPipe,
    ::testing::Values(
        BrokenPipeCase{"statx_EPERM", {deny(EPERM, {SYS_statx})}},
        BrokenPipeCase{"statx_answered_0", {deny(kAnsweredZero, {SYS_statx})}},
        BrokenPipeCase{
            "statx_answered_0_and_fstat_EPERM",
            {deny(kAnsweredZero, {SYS_statx}), deny(EPERM, {SYS_fstat, SYS_newfstatat})}},
        // As PID 1 no SIGPIPE of the kernel's ends it first: a status that
        // names no type of file says nothing either way, and the error decides.
        BrokenPipeCase{"pid1_statx_and_fstat_answered_0",
                       {deny(kAnsweredZero, {SYS_statx, SYS_fstat, SYS_newfstatat})},
                       true},
        // The kernel's own SIGPIPE needs no id.
        BrokenPipeCase{"set_tid_address_EPERM", {deny(EPERM, {SYS_set_tid_address})}},
        BrokenPipeCase{"set_tid_address_lying", {notify(SYS_set_tid_address, "return=2")}},
        BrokenPipeCase{"allow_list_of_the_job_killing_the_rest",
                       {allow_only(kJobOnly, Otherwise::kKill)}},
        BrokenPipeCase{"systemd_default_signal_timer_and_basic_io_killing_the_rest",
                       {allow_only(kSystemdDefaultSignalTimerBasicIo, Otherwise::kKill)}}),
    NamedAfterField{});

// A file whose writes fail with the error a broken pipe gives, while statx is
// answered without being carried out: its type still tells a file, so each
// line is lost and the process goes on, quietly.
class ReaderGoneErrorFromAFile : public UnderProfile<ProfileCase> {};

TEST_P(ReaderGoneErrorFromAFile, LosesEachLineAndKeepsRunning) {
  if (under_emulation()) {
    GTEST_SKIP() << "native only: the emulator passes on a status answered without being carried "
                    "out from a buffer of its own that nothing filled, so the type the program "
                    "reads is whatever that buffer held";
  }
  char path[] = "/tmp/heartbeat-stdout-XXXXXX";
  const Fd file(mkostemp(path, O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  unlink(path);
  LaunchOptions program = short_interval();
  program.stdout_fd = file.get();
  Sandboxed sandbox(profile_, program, false);
  // Still there two intervals on, back in its pause: the start line and the
  // first alive lines were tried, and lost.
  if (const auto status = sandbox.launcher().wait_exit(2 * kShortInterval)) {
    FAIL() << describe_wait_status(*status) << " at a line's error";
  }
  ASSERT_TRUE(sandbox.find_processes());
  ASSERT_TRUE(reaches_pause(sandbox.heartbeat()));
  EXPECT_TRUE(sandbox.others_untouched());
  expect_quiet_end_by_term(sandbox);
  EXPECT_EQ(lseek(file.get(), 0, SEEK_END), 0) << "a line landed in the file";
}

INSTANTIATE_TEST_SUITE_P(StatusCalls, ReaderGoneErrorFromAFile,
                         ::testing::Values(ProfileCase{
                             "statx_answered_0",
                             {notify(SYS_write, "fail=" + std::to_string(EPIPE)),
                              deny(kAnsweredZero, {SYS_statx})}}),
                         NamedAfterField{});

// A profile that kills or traps a call the job cannot do without, the write,
// the sleep or a disposition: killed by SIGSYS at that call, as a program that never caught
// a signal would be; trapped, the SIGSYS gets its report, which a trapped
// write cannot write, and the exit status 2.
struct EndingCase {
  const char* name;
  std::vector<Rule> rules;
  const char* ending;
  const char* stdout_text = "";
  const char* stderr_text = "";
};
void PrintTo(const EndingCase& param, std::ostream* out) { *out << param.name; }

constexpr char kTrappedCallReport[] = "SIGSYS: bad system call\nraised by the kernel\n";

class JobCallNotAllowed : public UnderProfile<EndingCase> {};

TEST_P(JobCallNotAllowed, EndsAtThatCall) {
  const std::vector<Rule>& rules = GetParam().rules;
  if (under_emulation() && std::any_of(rules.begin(), rules.end(), [](const Rule& rule) {
        return rule.kind == Rule::Kind::kTrap ||
               (rule.kind == Rule::Kind::kAllowOnly && rule.otherwise == Otherwise::kTrap);
      })) {
    GTEST_SKIP() << "native only: under emulation the trap's SIGSYS goes to the emulator for "
                    "its own host call, and it decides how to pass it on";
  }
  Sandboxed sandbox(profile_, short_interval(), false);
  ASSERT_TRUE(ends_as(sandbox.launcher(), GetParam().ending));
  EXPECT_EQ(sandbox.launcher().rest_of_stdout(), GetParam().stdout_text);
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), GetParam().stderr_text);
}

std::vector<long> without(std::vector<long> calls, long call) {
  std::erase(calls, call);
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, JobCallNotAllowed,
    ::testing::Values(
        EndingCase{"write_killed", {kill_on({SYS_write})}, "killed by SIGSYS"},
        EndingCase{"write_trapped", {trap_on({SYS_write})}, "exited with 2"},
        EndingCase{"allow_list_of_the_job_without_write_killing_the_rest",
                   {allow_only(without(kJobOnly, SYS_write), Otherwise::kKill)},
                   "killed by SIGSYS"},
        EndingCase{"allow_list_of_the_job_without_write_trapping_the_rest",
                   {allow_only(without(kJobOnly, SYS_write), Otherwise::kTrap)},
                   "exited with 2"},
        // The first pause's sleep, after the start line.
        EndingCase{"clock_nanosleep_trapped",
                   {trap_on({SYS_clock_nanosleep})},
                   "exited with 2",
                   kStartLine,
                   kTrappedCallReport},
        // Start-up: SIGSYS is caught, and unblocked, before any
        // other call is made, so a later one trapped gets the
        // report. The call that catches it cannot be trapped
        // and survived, as in any program.
        EndingCase{"rt_sigprocmask_trapped",
                   {trap_on({SYS_rt_sigprocmask})},
                   "exited with 2",
                   "",
                   kTrappedCallReport},
        EndingCase{"rt_sigaction_trapped", {trap_on({SYS_rt_sigaction})}, "killed by SIGSYS"}),
    NamedAfterField{});

// A write refused once as if the reader had gone, by a layer that lies once:
// the line written again goes through, but a pipe or socket that said its
// reader had gone ends the process at that line all the same.
struct RefusedOnceCase {
  const char* name;
  std::vector<Rule> rules;
  Ends (*make_stdout)();
};
void PrintTo(const RefusedOnceCase& param, std::ostream* out) { *out << param.name; }

Ends stream_socket() { return make_socketpair(SOCK_STREAM); }

class WriteRefusedOnceAsBroken : public UnderProfile<RefusedOnceCase> {};

TEST_P(WriteRefusedOnceAsBroken, EndsBySigpipeAtThatLine) {
  Ends sink = GetParam().make_stdout();
  LaunchOptions program = short_interval();
  program.stdout_fd = sink.writer.get();
  Sandboxed sandbox(profile_, program, false);
  sink.writer.reset();
  ASSERT_TRUE(ends_as(sandbox.launcher(), "killed by SIGPIPE"));
  EXPECT_EQ(read_to_end(sink.reader.get(), kDeadline), kStartLine) << "the line written again";
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WriteRefusedOnceAsBroken,
    ::testing::Values(
        RefusedOnceCase{"pipe_EPIPE",
                        {notify(SYS_write, "fail=" + std::to_string(EPIPE) + ",continue")},
                        make_pipe},
        RefusedOnceCase{"socket_ECONNRESET",
                        {notify(SYS_write, "fail=" + std::to_string(ECONNRESET) + ",continue")},
                        stream_socket}),
    NamedAfterField{});

// The ending signals and the report under profiles that leave the process
// only its endless waits, or trap or allow only the calls of its job: SIGQUIT
// still gives the report and status 2, and as PID 1 SIGTERM still ends it
// with 143. The endless wait takes no signal for itself.
struct SignalledCase {
  const char* name;
  std::vector<Rule> rules;
  bool as_pid1;
  int signo;
  const char* ending;
  const char* stderr_text;
};
void PrintTo(const SignalledCase& param, std::ostream* out) { *out << param.name; }

constexpr char kQuitFromOutside[] =
    "SIGQUIT: quit\nsent from outside this PID namespace as uid 0, or sender details were "
    "dropped\n";

class Signalled : public UnderProfile<SignalledCase> {};

TEST_P(Signalled, EndsAsTheSignalSays) {
  const SignalledCase& param = GetParam();
  Sandboxed sandbox(profile_, short_interval(), param.as_pid1);
  ASSERT_EQ(sandbox.launcher().read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  ASSERT_TRUE(wait_until([&] { return process_state(heartbeat) == 'S'; }))
      << "never waited (state " << process_state(heartbeat) << ")";
  EXPECT_TRUE(sandbox.others_untouched());
  ASSERT_EQ(kill(heartbeat, param.signo), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), param.ending));
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), param.stderr_text);
}

const std::vector<long> kTimedWaitsAndSigsuspend = joined({kTimedWaits, {SYS_rt_sigsuspend}});

INSTANTIATE_TEST_SUITE_P(
    Profiles, Signalled,
    ::testing::Values(SignalledCase{"timed_waits_and_rt_sigsuspend_EPERM_then_SIGQUIT",
                                    {deny(EPERM, kTimedWaitsAndSigsuspend)},
                                    false,
                                    SIGQUIT,
                                    "exited with 2",
                                    kQuitFromOutside},
                      SignalledCase{"pid1_timed_waits_and_rt_sigsuspend_EPERM_then_SIGTERM",
                                    {deny(EPERM, kTimedWaitsAndSigsuspend)},
                                    true,
                                    SIGTERM,
                                    "exited with 143",
                                    ""},
                      SignalledCase{"timer_create_trapped_then_SIGQUIT",
                                    {trap_on({SYS_timer_create})},
                                    false,
                                    SIGQUIT,
                                    "exited with 2",
                                    kQuitFromOutside},
                      SignalledCase{"allow_list_of_the_job_killing_the_rest_then_SIGQUIT",
                                    {allow_only(kJobOnly, Otherwise::kKill)},
                                    false,
                                    SIGQUIT,
                                    "exited with 2",
                                    kQuitFromOutside},
                      SignalledCase{
                          "systemd_default_signal_timer_and_basic_io_killing_the_rest_then_SIGQUIT",
                          {allow_only(kSystemdDefaultSignalTimerBasicIo, Otherwise::kKill)},
                          false,
                          SIGQUIT,
                          "exited with 2",
                          kQuitFromOutside},
                      SignalledCase{"pid1_allow_list_of_the_job_killing_the_rest_then_SIGQUIT",
                                    {allow_only(kJobOnly, Otherwise::kKill)},
                                    true,
                                    SIGQUIT,
                                    "exited with 2",
                                    kQuitFromOutside}),
    NamedAfterField{});

// A write that a supervisor fails with EINTR for ever: the line never goes
// out, and the process retries it after sleeps rather than in a loop, also
// where the clock is refused and the sleep answered at once.
class EveryWriteInterrupted : public UnderProfile<ProfileCase> {};

TEST_P(EveryWriteInterrupted, RetriesIdleWithoutALineAndTermEndsIt) {
  Sandboxed sandbox(profile_, short_interval(), false);
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  const long ticks_before = program_thread_ticks(heartbeat);
  EXPECT_EQ(sandbox.launcher().read_stdout(kLineSize, 3 * kShortInterval), "");
  EXPECT_LE(program_thread_ticks(heartbeat) - ticks_before, kMostTicksWhileIdle)
      << "busy retrying the write";
  EXPECT_TRUE(sandbox.others_untouched());
  ASSERT_EQ(kill(heartbeat, SIGTERM), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

const Rule kEveryWriteEintr = notify(SYS_write, "fail=" + std::to_string(EINTR));

INSTANTIATE_TEST_SUITE_P(Profiles, EveryWriteInterrupted,
                         ::testing::Values(ProfileCase{"write_EINTR", {kEveryWriteEintr}},
                                           ProfileCase{
                                               "write_EINTR_clock_EPERM_and_the_sleep_answered_0",
                                               {kEveryWriteEintr, deny(EPERM, {SYS_clock_gettime}),
                                                deny(kAnsweredZero, {SYS_clock_nanosleep})}}),
                         NamedAfterField{});

// With stdout closed at launch, a pipe of the process's own takes fd 1 for a
// moment; a copy answered 0 is standard input, never to be read.
TEST(EndlessWait, NeverReadsStandardInput) {
  if (!Sandboxed::unavailable_reason().empty()) GTEST_SKIP() << Sandboxed::unavailable_reason();
  const Profile profile = profile_of(
      {deny(EPERM, joined({kTimedWaits, kEndlessWaits})), deny(kAnsweredZero, {SYS_fcntl})});
  if (!profile.unavailable.empty()) GTEST_SKIP() << profile.unavailable;
  Ends stdin_pipe = make_pipe();
  ASSERT_EQ(write(stdin_pipe.writer.get(), "x", 1), 1);
  LaunchOptions program = short_interval();
  program.stdin_fd = stdin_pipe.reader.get();
  program.stdout_fd = kClosed;
  Sandboxed sandbox(profile, program, false);
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  EXPECT_TRUE(wait_until([&] { return process_state(heartbeat) == 'T'; }))
      << "did not stop itself (state " << process_state(heartbeat) << ")";
  EXPECT_TRUE(sandbox.others_untouched());
  ASSERT_EQ(kill(heartbeat, SIGKILL), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), "killed by SIGKILL"));
  EXPECT_EQ(read_with_deadline(stdin_pipe.reader.get(), 1, kDeadline), "x")
      << "its standard input was read";
}

// With no timed wait left the process waits for good, and keeps the signal
// mask it inherited while it does: a job-control stop and a signal of the C
// library's own range, blocked at launch, stay pending.
TEST(EndlessWait, KeepsTheInheritedMask) {
  if (!Sandboxed::unavailable_reason().empty()) GTEST_SKIP() << Sandboxed::unavailable_reason();
  if (under_emulation()) {
    GTEST_SKIP() << "native only: under a user-mode emulator /proc shows the emulator's own "
                    "signal mask and pending signals, not the program's";
  }
  constexpr int kLibrarySignal = 34;
  const Profile profile = profile_of({deny(EPERM, kTimedWaits)});
  std::vector<std::string> options = profile.options;
  options.insert(options.end(),
                 {"--block", std::to_string(SIGTSTP) + "," + std::to_string(kLibrarySignal)});
  Sandboxed sandbox({options, ""}, short_interval(), false);
  ASSERT_EQ(sandbox.launcher().read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(sandbox.find_processes());
  const pid_t heartbeat = sandbox.heartbeat();
  ASSERT_TRUE(wait_until([&] { return process_state(heartbeat) == 'S'; }))
      << "never waited (state " << process_state(heartbeat) << ")";

  const uint64_t held = signal_bit(SIGTSTP) | signal_bit(kLibrarySignal);
  ASSERT_EQ(kill(heartbeat, SIGTSTP), 0);
  ASSERT_EQ(kill(heartbeat, kLibrarySignal), 0);
  EXPECT_EQ(sandbox.launcher().read_stdout(kLineSize, 3 * kShortInterval), "");
  EXPECT_EQ(process_state(heartbeat), 'S') << "no longer waiting";
  EXPECT_EQ(signal_set(heartbeat, "SigBlk") & held, held);
  EXPECT_EQ(pending_signals(heartbeat) & held, held);
  EXPECT_TRUE(sandbox.others_untouched());

  ASSERT_EQ(kill(heartbeat, SIGTERM), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

// Signals of the C library's own range (32 to 34), blocked and pending at
// launch, stay so: the process writes its lines and they never act.
class ReservedSignalPendingAtLaunch : public ::testing::TestWithParam<int> {};

TEST_P(ReservedSignalPendingAtLaunch, StaysBlockedAndPendingWhileTheLinesGoOut) {
  if (under_emulation()) {
    GTEST_SKIP() << "native only: the emulator takes the host's signals of this range for its "
                    "own, and /proc shows its mask, not the program's";
  }
  const int signo = GetParam();
  Child child =
      Child::launch(under_profile({"--pending", std::to_string(signo)}, short_interval()));
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine) << "ended before its start line";
  ASSERT_EQ(child.read_stdout(kLineSize, kDeadline + kShortInterval), kAliveLine);
  EXPECT_NE(signal_set(child.pid(), "SigBlk") & signal_bit(signo), 0U) << "unblocked";
  EXPECT_NE(pending_signals(child.pid()) & signal_bit(signo), 0U) << "no longer pending";
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Signals, ReservedSignalPendingAtLaunch, ::testing::Values(32, 33, 34),
                         [](const auto& info) { return "signal_" + std::to_string(info.param); });

// Processes held by pidfd, so that a pid another process has taken since is
// never mistaken for one of them; those still running when the test ends are
// killed, so that a namespace that outlived its launcher is not left behind.
class HeldProcesses {
 public:
  explicit HeldProcesses(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
      Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      if (pidfd.get() < 0) throw std::runtime_error("pidfd_open " + std::to_string(pid));
      held_.push_back({pid, std::move(pidfd)});
    }
  }
  HeldProcesses(const HeldProcesses&) = delete;
  HeldProcesses& operator=(const HeldProcesses&) = delete;
  HeldProcesses(HeldProcesses&&) = delete;
  HeldProcesses& operator=(HeldProcesses&&) = delete;
  ~HeldProcesses() {
    // One that has ended takes no signal: ESRCH, and nothing to do.
    for (const Held& process : held_) {
      syscall(SYS_pidfd_send_signal, process.pidfd.get(), SIGKILL, nullptr, 0);
    }
  }

  // The pids, with their states, of those that have not ended; a zombie has
  // ended, whoever is still to reap it.
  [[nodiscard]] std::string running() const {
    std::string running;
    for (const Held& process : held_) {
      pollfd ended{process.pidfd.get(), POLLIN, 0};
      if (poll(&ended, 1, 0) == 0) {
        running += std::to_string(process.pid) + " (state " + process_state(process.pid) + ") ";
      }
    }
    return running;
  }

 private:
  struct Held {
    pid_t pid;
    Fd pidfd;
  };
  std::vector<Held> held_;
};

// The sandbox's launcher killed while heartbeat runs in it, as PID 1 or not:
// by SIGKILL, the kernel takes the namespace with it; by SIGTERM, the
// launcher ends the namespace first, and ends by that signal only once
// nothing of the namespace is left.
struct LauncherKilledCase {
  const char* name;
  bool as_pid1;
  int signo;
  // How long the namespace may take to go after the launcher has ended.
  Duration grace;
};
void PrintTo(const LauncherKilledCase& param, std::ostream* out) { *out << param.name; }

class SandboxLauncherKilled : public ::testing::TestWithParam<LauncherKilledCase> {
 protected:
  void SetUp() override {
    const std::string unavailable = unavailable_here(profile_);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
  // No rules: the case tries the sandbox, not heartbeat.
  const Profile profile_ = profile_of({});
};

TEST_P(SandboxLauncherKilled, LeavesNothingOfItsNamespace) {
  const LauncherKilledCase& param = GetParam();
  Sandboxed sandbox(profile_, shipped(), param.as_pid1);
  ASSERT_EQ(sandbox.launcher().read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(sandbox.find_processes());
  const HeldProcesses namespace_processes(sandbox.namespace_processes());
  ASSERT_EQ(kill(sandbox.launcher().pid(), param.signo), 0);
  ASSERT_TRUE(ends_as(sandbox.launcher(), "killed by " + signal_name(param.signo)));
  EXPECT_TRUE(wait_until([&] { return namespace_processes.running().empty(); }, param.grace))
      << "still running: " << namespace_processes.running();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SandboxLauncherKilled,
    ::testing::Values(
        LauncherKilledCase{"launcher_killed_by_SIGKILL", false, SIGKILL, kDeadline},
        LauncherKilledCase{"launcher_killed_by_SIGTERM", false, SIGTERM, Duration{0}},
        LauncherKilledCase{"pid1_launcher_killed_by_SIGKILL", true, SIGKILL, kDeadline},
        LauncherKilledCase{"pid1_launcher_killed_by_SIGTERM", true, SIGTERM, Duration{0}}),
    NamedAfterField{});

}  // namespace
}  // namespace hbtest
