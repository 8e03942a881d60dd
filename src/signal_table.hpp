// SPDX-License-Identifier: MIT
// The signal table as data: what the process does with each signal it handles.
#pragma once

#include <signal.h>

namespace heartbeat {

enum class SignalAction {
  // Ends the process, unless the signal was already ignored at launch.
  kEndUnlessIgnored,
  // Ends the process, whatever the disposition at launch.
  kEnd,
  // Writes the diagnostic report to standard error and exits with status 2.
  kReport,
  // Discarded by the kernel: no wake-up, no interrupted sleep or write.
  kIgnore,
};

// The actions that end the process: the signals a report lets through, so
// that a report stuck on a full standard error can be ended the ordinary way,
// and the ones caught as PID 1, where the kernel would drop them.
constexpr bool ends_the_process(SignalAction action) {
  return action == SignalAction::kEndUnlessIgnored || action == SignalAction::kEnd;
}

struct SignalRule {
  int signo;
  SignalAction action;
  // First line of the diagnostic report; only for kReport.
  const char* report_line;
};

inline constexpr SignalRule kSignalRules[] = {
    {SIGHUP, SignalAction::kEndUnlessIgnored, nullptr},
    {SIGINT, SignalAction::kEndUnlessIgnored, nullptr},
    {SIGTERM, SignalAction::kEnd, nullptr},
    {SIGQUIT, SignalAction::kReport, "SIGQUIT: quit"},
    {SIGILL, SignalAction::kReport, "SIGILL: illegal instruction"},
    {SIGTRAP, SignalAction::kReport, "SIGTRAP: trace trap"},
    {SIGABRT, SignalAction::kReport, "SIGABRT: abort"},
    {SIGBUS, SignalAction::kReport, "SIGBUS: bus error"},
    {SIGFPE, SignalAction::kReport, "SIGFPE: floating-point exception"},
    {SIGSEGV, SignalAction::kReport, "SIGSEGV: segmentation violation"},
    {SIGSTKFLT, SignalAction::kReport, "SIGSTKFLT: stack fault"},
    {SIGSYS, SignalAction::kReport, "SIGSYS: bad system call"},
    // Ignoring SIGPIPE turns a broken pipe into EPIPE from write, which the
    // output code answers by ending the process; a SIGPIPE sent with kill()
    // then has no effect.
    {SIGPIPE, SignalAction::kIgnore, nullptr},
    {SIGUSR1, SignalAction::kIgnore, nullptr},
    {SIGUSR2, SignalAction::kIgnore, nullptr},
    {SIGALRM, SignalAction::kIgnore, nullptr},
    // Ignored rather than left at its default: the kernel then reaps exited
    // children by itself, which matters when the process is PID 1 and adopts
    // orphans.
    {SIGCHLD, SignalAction::kIgnore, nullptr},
    {SIGURG, SignalAction::kIgnore, nullptr},
    // Ignored so that a file over the size limit fails the write with EFBIG
    // instead of killing the process.
    {SIGXFSZ, SignalAction::kIgnore, nullptr},
    {SIGXCPU, SignalAction::kIgnore, nullptr},
    {SIGVTALRM, SignalAction::kIgnore, nullptr},
    {SIGPROF, SignalAction::kIgnore, nullptr},
    {SIGWINCH, SignalAction::kIgnore, nullptr},
    {SIGIO, SignalAction::kIgnore, nullptr},
    {SIGPWR, SignalAction::kIgnore, nullptr},
    // SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT are absent on purpose: job control
    // keeps whatever disposition and mask the process was launched with.
};

// Signals 32 to 34 are left exactly as inherited: the C libraries reserve them
// for their own threading and timer machinery. Every real-time signal above
// them is ignored.
inline constexpr int kFirstIgnoredRealtimeSignal = 35;
inline constexpr int kLastRealtimeSignal = 64;

}  // namespace heartbeat
