// SPDX-License-Identifier: MIT
// Every system call the process makes after its exec, as data: when in its
// life it comes, who makes it, how its answer is judged, and what a trap of
// it means.
#pragma once

#include <stddef.h>
#include <sys/syscall.h>

namespace heartbeat {

// When a call comes, as bits: a call may come in several of these. Every
// phase but the last is part of the job, which a profile that kills or traps
// every other call must allow; a call made only after a failure is one the
// process can do without.
enum CallPhase : unsigned {
  kStartUp = 1U << 0U,
  kEachLineAndPause = 1U << 1U,
  kFullOutput = 1U << 2U,
  kBrokenPipe = 1U << 3U,
  kReport = 1U << 4U,
  kEnding = 1U << 5U,
  kOnlyAfterAFailure = 1U << 6U,
  // The C library's start-up of an exec that gains privileges (AT_SECURE:
  // setuid, setgid, file capabilities), before anything else.
  kStartUpOfAPrivilegedExec = 1U << 7U,
};
inline constexpr unsigned kTheJob =
    kStartUp | kEachLineAndPause | kFullOutput | kBrokenPipe | kReport | kEnding;

// How the process reads what the call answers.
enum class Answer {
  // Not needed: the process works the same whatever comes back.
  kDiscarded,
  // Refused or not, and nothing more.
  kRefusedOrNot,
  // Its word is not taken: a witness of time, or a request the kernel must
  // refuse, tells whether it did what it says.
  kJudgedByAWitness,
  // Its value is checked before it is used (a descriptor above the standard
  // ones, a type the kernel says it filled in, a count that must go up).
  kValueChecked,
};

// What a profile that traps the call gets.
enum class WhenTrapped {
  // The call is what the process exists to do: the SIGSYS report, and 2.
  kTheReport,
  // The call reads as refused with ENOSYS, and the process goes on without.
  kRefused,
};

// Where this architecture has no call of a name (or names it otherwise), -1.
inline constexpr long kNoSuchCall = -1;

#ifdef SYS_arch_prctl
inline constexpr long kArchPrctl = SYS_arch_prctl;
#else
inline constexpr long kArchPrctl = kNoSuchCall;
#endif
#ifdef __ARM_NR_set_tls
inline constexpr long kSetTls = __ARM_NR_set_tls;
#else
inline constexpr long kSetTls = kNoSuchCall;
#endif
// Where time_t is 64 bits on a 32-bit architecture, musl names the original
// time calls with 32 and the C library makes the 64-bit ones.
#ifdef SYS_clock_gettime
inline constexpr long kClockGettime = SYS_clock_gettime;
#else
inline constexpr long kClockGettime = SYS_clock_gettime32;
#endif
#ifdef SYS_clock_gettime64
inline constexpr long kClockGettime64 = SYS_clock_gettime64;
#else
inline constexpr long kClockGettime64 = kNoSuchCall;
#endif
#ifdef SYS_clock_nanosleep
inline constexpr long kClockNanosleep = SYS_clock_nanosleep;
#else
inline constexpr long kClockNanosleep = SYS_clock_nanosleep_time32;
#endif
#ifdef SYS_clock_nanosleep_time64
inline constexpr long kClockNanosleepTime64 = SYS_clock_nanosleep_time64;
#else
inline constexpr long kClockNanosleepTime64 = kNoSuchCall;
#endif
#ifdef SYS_timer_settime
inline constexpr long kTimerSettime = SYS_timer_settime;
inline constexpr long kTimerGettime = SYS_timer_gettime;
#else
inline constexpr long kTimerSettime = SYS_timer_settime32;
inline constexpr long kTimerGettime = SYS_timer_gettime32;
#endif
#ifdef SYS_timer_settime64
inline constexpr long kTimerSettime64 = SYS_timer_settime64;
inline constexpr long kTimerGettime64 = SYS_timer_gettime64;
#else
inline constexpr long kTimerSettime64 = kNoSuchCall;
inline constexpr long kTimerGettime64 = kNoSuchCall;
#endif
#ifdef SYS_fstat64
inline constexpr long kFstat64 = SYS_fstat64;
#else
inline constexpr long kFstat64 = kNoSuchCall;
#endif
#ifdef SYS_newfstatat
inline constexpr long kNewfstatat = SYS_newfstatat;
#else
inline constexpr long kNewfstatat = kNoSuchCall;
#endif
#ifdef SYS_sigreturn
inline constexpr long kSigreturn = SYS_sigreturn;
#else
inline constexpr long kSigreturn = kNoSuchCall;
#endif
#ifdef SYS_poll
inline constexpr long kPoll = SYS_poll;
#else
inline constexpr long kPoll = kNoSuchCall;
#endif
#ifdef SYS_ppoll_time64
inline constexpr long kPpollTime64 = SYS_ppoll_time64;
inline constexpr long kPselect6Time64 = SYS_pselect6_time64;
inline constexpr long kRtSigtimedwaitTime64 = SYS_rt_sigtimedwait_time64;
inline constexpr long kFutexTime64 = SYS_futex_time64;
#else
inline constexpr long kPpollTime64 = kNoSuchCall;
inline constexpr long kPselect6Time64 = kNoSuchCall;
inline constexpr long kRtSigtimedwaitTime64 = kNoSuchCall;
inline constexpr long kFutexTime64 = kNoSuchCall;
#endif
#ifdef SYS_pause
inline constexpr long kPause = SYS_pause;
#else
inline constexpr long kPause = kNoSuchCall;
#endif
#ifdef SYS_open
inline constexpr long kOpen = SYS_open;
#else
inline constexpr long kOpen = kNoSuchCall;
#endif
#ifdef SYS_fcntl64
inline constexpr long kFcntl64 = SYS_fcntl64;
#else
inline constexpr long kFcntl64 = kNoSuchCall;
#endif

struct SystemCall {
  // As the kernel, the manual and seccomp profiles name it.
  const char* name = nullptr;
  long number = kNoSuchCall;
  unsigned phases = 0;
  Answer answer = Answer::kDiscarded;
  WhenTrapped when_trapped = WhenTrapped::kRefused;
  // The call a row stands in for on some architectures (the 64-bit time
  // calls of 32-bit ones, the older forms), listed with it, not apart.
  const char* variant_of = nullptr;
  // Made by other code than the program's own (the C library's start-up, a
  // function of the library's that makes a call the program never named, the
  // kernel), and why; nullptr for the program's own calls.
  const char* made_by = nullptr;
  // The C library's function through which the program makes the call;
  // nullptr where it goes through syscall() by its number.
  const char* through = nullptr;
};

inline constexpr char kLibraryStartUp[] = "the C library's start-up, before main";

// clang-format off
inline constexpr SystemCall kSystemCalls[] = {
    {.name = "execve", .number = SYS_execve, .phases = kStartUp, .answer = Answer::kDiscarded,
     .made_by = "the exec that starts the process, the last call of whatever launched it"},
    {.name = "arch_prctl", .number = kArchPrctl, .phases = kStartUp, .answer = Answer::kDiscarded,
     .made_by = kLibraryStartUp},
    {.name = "set_tls", .number = kSetTls, .phases = kStartUp, .answer = Answer::kDiscarded,
     .made_by = kLibraryStartUp},
    {.name = "set_tid_address", .number = SYS_set_tid_address, .phases = kStartUp,
     .answer = Answer::kValueChecked, .made_by = kLibraryStartUp},
    {.name = "rt_sigprocmask", .number = SYS_rt_sigprocmask, .phases = kStartUp | kBrokenPipe,
     .answer = Answer::kDiscarded, .when_trapped = WhenTrapped::kTheReport,
     .through = "pthread_sigmask"},
    {.name = "rt_sigaction", .number = SYS_rt_sigaction,
     .phases = kStartUp | kBrokenPipe | kReport, .answer = Answer::kRefusedOrNot,
     .when_trapped = WhenTrapped::kTheReport, .through = "sigaction"},
    {.name = "sigaltstack", .number = SYS_sigaltstack, .phases = kStartUp,
     .answer = Answer::kDiscarded, .through = "sigaltstack"},
    {.name = "mprotect", .number = SYS_mprotect, .phases = kStartUp, .answer = Answer::kDiscarded,
     .through = "mprotect"},
    {.name = "write", .number = SYS_write,
     .phases = kEachLineAndPause | kFullOutput | kBrokenPipe | kReport,
     .answer = Answer::kValueChecked, .when_trapped = WhenTrapped::kTheReport, .through = "write"},
    {.name = "clock_gettime", .number = kClockGettime,
     .phases = kEachLineAndPause | kFullOutput, .answer = Answer::kValueChecked},
    {.name = "clock_gettime64", .number = kClockGettime64,
     .phases = kEachLineAndPause | kFullOutput, .answer = Answer::kValueChecked,
     .variant_of = "clock_gettime"},
    {.name = "clock_nanosleep", .number = kClockNanosleep,
     .phases = kEachLineAndPause | kFullOutput | kBrokenPipe, .answer = Answer::kJudgedByAWitness,
     .when_trapped = WhenTrapped::kTheReport, .through = "clock_nanosleep"},
    {.name = "clock_nanosleep_time64", .number = kClockNanosleepTime64,
     .phases = kEachLineAndPause | kFullOutput | kBrokenPipe, .answer = Answer::kJudgedByAWitness,
     .when_trapped = WhenTrapped::kTheReport, .variant_of = "clock_nanosleep",
     .made_by = "clock_nanosleep of a 32-bit architecture with a 64-bit time_t"},
    {.name = "restart_syscall", .number = SYS_restart_syscall, .phases = kEachLineAndPause,
     .answer = Answer::kJudgedByAWitness,
     .made_by = "the kernel's own, to go on with a sleep after a stop"},
    {.name = "statx", .number = SYS_statx, .phases = kBrokenPipe, .answer = Answer::kValueChecked},
    {.name = "fstat", .number = SYS_fstat, .phases = kBrokenPipe, .answer = Answer::kValueChecked,
     .through = "fstat"},
    {.name = "fstat64", .number = kFstat64, .phases = kBrokenPipe,
     .answer = Answer::kValueChecked, .variant_of = "fstat",
     .made_by = "fstat of some 32-bit architectures"},
    {.name = "newfstatat", .number = kNewfstatat, .phases = kBrokenPipe,
     .answer = Answer::kValueChecked, .variant_of = "fstat",
     .made_by = "fstat, where the architecture has fstatat"},
    {.name = "timer_create", .number = SYS_timer_create, .phases = kBrokenPipe | kReport,
     .answer = Answer::kRefusedOrNot},
    {.name = "timer_settime", .number = kTimerSettime, .phases = kBrokenPipe | kReport,
     .answer = Answer::kRefusedOrNot},
    {.name = "timer_settime64", .number = kTimerSettime64, .phases = kBrokenPipe | kReport,
     .answer = Answer::kRefusedOrNot, .variant_of = "timer_settime"},
    {.name = "timer_gettime", .number = kTimerGettime, .phases = kReport,
     .answer = Answer::kValueChecked},
    {.name = "timer_gettime64", .number = kTimerGettime64, .phases = kReport,
     .answer = Answer::kValueChecked, .variant_of = "timer_gettime"},
    {.name = "exit_group", .number = SYS_exit_group, .phases = kEnding,
     .answer = Answer::kDiscarded, .when_trapped = WhenTrapped::kTheReport, .through = "_exit"},
    {.name = "exit", .number = SYS_exit, .phases = kEnding, .answer = Answer::kDiscarded,
     .when_trapped = WhenTrapped::kTheReport, .variant_of = "exit_group",
     .made_by = "_exit, should exit_group ever return"},
    {.name = "rt_sigreturn", .number = SYS_rt_sigreturn, .phases = kEnding,
     .answer = Answer::kDiscarded, .when_trapped = WhenTrapped::kTheReport,
     .made_by = "the return from a signal handler", .through = "__restore_rt"},
    {.name = "sigreturn", .number = kSigreturn, .phases = kEnding, .answer = Answer::kDiscarded,
     .when_trapped = WhenTrapped::kTheReport, .variant_of = "rt_sigreturn",
     .made_by = "the return from a signal handler on some architectures"},
    // Only after a failure: other ways to wait, other witnesses of time.
    {.name = "nanosleep", .number = SYS_nanosleep, .phases = kOnlyAfterAFailure,
     .answer = Answer::kJudgedByAWitness},
    {.name = "poll", .number = kPoll, .phases = kOnlyAfterAFailure | kStartUpOfAPrivilegedExec,
     .answer = Answer::kJudgedByAWitness, .through = "poll"},
    {.name = "ppoll", .number = SYS_ppoll, .phases = kOnlyAfterAFailure | kStartUpOfAPrivilegedExec,
     .answer = Answer::kJudgedByAWitness,
     .made_by = "poll and pause, where the architecture has no call of their own"},
    {.name = "open", .number = kOpen, .phases = kStartUpOfAPrivilegedExec,
     .answer = Answer::kDiscarded,
     .made_by = "the C library's start-up of a privileged exec, onto a closed standard "
                "descriptor"},
    {.name = "openat", .number = SYS_openat, .phases = kStartUpOfAPrivilegedExec,
     .answer = Answer::kDiscarded, .made_by = "the same, where the architecture has no open"},
    {.name = "ppoll_time64", .number = kPpollTime64, .phases = kOnlyAfterAFailure,
     .answer = Answer::kJudgedByAWitness, .variant_of = "ppoll"},
    {.name = "times", .number = SYS_times, .phases = kOnlyAfterAFailure,
     .answer = Answer::kJudgedByAWitness},
    {.name = "sysinfo", .number = SYS_sysinfo, .phases = kOnlyAfterAFailure,
     .answer = Answer::kJudgedByAWitness, .through = "sysinfo"},
    {.name = "getrusage", .number = SYS_getrusage, .phases = kOnlyAfterAFailure,
     .answer = Answer::kJudgedByAWitness, .through = "getrusage"},
    {.name = "rt_sigsuspend", .number = SYS_rt_sigsuspend, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded},
    {.name = "rt_sigtimedwait", .number = SYS_rt_sigtimedwait, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded},
    {.name = "rt_sigtimedwait_time64", .number = kRtSigtimedwaitTime64,
     .phases = kOnlyAfterAFailure, .answer = Answer::kDiscarded, .variant_of = "rt_sigtimedwait"},
    {.name = "futex", .number = SYS_futex, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded},
    {.name = "futex_time64", .number = kFutexTime64, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded, .variant_of = "futex"},
    {.name = "pause", .number = kPause, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded, .through = "pause"},
    {.name = "pselect6", .number = SYS_pselect6, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded},
    {.name = "pselect6_time64", .number = kPselect6Time64, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded, .variant_of = "pselect6"},
    {.name = "pipe2", .number = SYS_pipe2, .phases = kOnlyAfterAFailure,
     .answer = Answer::kRefusedOrNot},
    {.name = "fcntl", .number = SYS_fcntl, .phases = kOnlyAfterAFailure,
     .answer = Answer::kValueChecked},
    {.name = "fcntl64", .number = kFcntl64, .phases = kOnlyAfterAFailure,
     .answer = Answer::kValueChecked, .variant_of = "fcntl"},
    {.name = "setitimer", .number = SYS_setitimer, .phases = kOnlyAfterAFailure,
     .answer = Answer::kValueChecked},
    {.name = "getitimer", .number = SYS_getitimer, .phases = kOnlyAfterAFailure,
     .answer = Answer::kValueChecked},
    {.name = "read", .number = SYS_read, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded, .through = "read"},
    {.name = "close", .number = SYS_close, .phases = kOnlyAfterAFailure,
     .answer = Answer::kDiscarded, .through = "close"},
};
// clang-format on

// The numbers of the calls whose trap gets the report, on this architecture,
// worked out when the program is compiled: the rest of the table takes no
// room in the program.
constexpr bool trap_gets_the_report(const SystemCall& call) {
  return call.when_trapped == WhenTrapped::kTheReport && call.number != kNoSuchCall;
}

constexpr size_t count_of_calls_whose_trap_gets_the_report() {
  size_t count = 0;
  for (const SystemCall& call : kSystemCalls) {
    count += trap_gets_the_report(call) ? 1 : 0;
  }
  return count;
}

template <size_t N>
struct CallNumbers {
  long numbers[N];
};

constexpr CallNumbers<count_of_calls_whose_trap_gets_the_report()>
calls_whose_trap_gets_the_report() {
  CallNumbers<count_of_calls_whose_trap_gets_the_report()> calls{};
  size_t next = 0;
  for (const SystemCall& call : kSystemCalls) {
    if (trap_gets_the_report(call)) {
      calls.numbers[next++] = call.number;
    }
  }
  return calls;
}

}  // namespace heartbeat
