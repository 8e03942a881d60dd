// SPDX-License-Identifier: MIT
#include "signals.hpp"

#include <signal.h>
#include <unistd.h>

#include "report.hpp"
#include "signal_table.hpp"

namespace heartbeat {
namespace {

// The status a shell reports for a process killed by a signal; used where the
// kernel will not let the process be killed by it.
constexpr int kExitStatusSignalBase = 128;

[[noreturn]] void end_by_signal(int signo) {
  (void)raise(signo);
  // Still alive: as PID 1 of a PID namespace the kernel drops every signal
  // whose action is the default, even one the process raises itself. Exit
  // with the status a shell gives a process killed by that signal instead.
  _exit(kExitStatusSignalBase + signo);
}

// SA_RESETHAND has put the default action back and SA_NODEFER has left the
// signal unblocked, so raising it again ends the process the ordinary way.
void end_on_signal(int signo) { end_by_signal(signo); }

struct sigaction ending_action() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  (void)sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction reporting_action() {
  struct sigaction action {};
  action.sa_sigaction = report_and_exit;
  // Resetting the handler means a fault inside the report itself ends the
  // process by the default action instead of looping.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  // Nothing else may cut into the report once it has begun.
  (void)sigfillset(&action.sa_mask);
  return action;
}

struct sigaction ignoring_action() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  (void)sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction default_action() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  (void)sigemptyset(&action.sa_mask);
  return action;
}

void set_action(int signo, const struct sigaction& action) {
  // sigaction fails only for a signal number that cannot be caught or does
  // not exist; every number here is valid, so the result carries nothing.
  (void)sigaction(signo, &action, nullptr);
}

bool ignored_at_launch(int signo) {
  struct sigaction inherited {};
  if (sigaction(signo, nullptr, &inherited) != 0) {
    return false;
  }
  return inherited.sa_handler == SIG_IGN;
}

void apply(const SignalRule& rule) {
  switch (rule.action) {
    case SignalAction::kEndUnlessIgnored:
      if (ignored_at_launch(rule.signo)) {
        return;
      }
      set_action(rule.signo, ending_action());
      return;
    case SignalAction::kEnd:
      set_action(rule.signo, ending_action());
      return;
    case SignalAction::kReport:
      set_action(rule.signo, reporting_action());
      return;
    case SignalAction::kIgnore:
      set_action(rule.signo, ignoring_action());
      return;
  }
}

// Every signal the table or the real-time range covers. Ignored ones are
// unblocked too: a blocked signal is queued even while ignored, and a stream
// of queued real-time signals would use up the user's pending-signal quota.
sigset_t covered_signals() {
  sigset_t covered;
  (void)sigemptyset(&covered);
  for (const SignalRule& rule : kSignalRules) {
    (void)sigaddset(&covered, rule.signo);
  }
  for (int signo = kFirstIgnoredRealtimeSignal; signo <= kLastRealtimeSignal; ++signo) {
    (void)sigaddset(&covered, signo);
  }
  return covered;
}

}  // namespace

void install_signal_dispositions() {
  // Dispositions first, mask second: unblocking a signal that is already
  // pending delivers it at once, so its new action must be in place by then.
  for (const SignalRule& rule : kSignalRules) {
    apply(rule);
  }
  for (int signo = kFirstIgnoredRealtimeSignal; signo <= kLastRealtimeSignal; ++signo) {
    set_action(signo, ignoring_action());
  }
  const sigset_t covered = covered_signals();
  (void)pthread_sigmask(SIG_UNBLOCK, &covered, nullptr);
}

void end_by_broken_pipe() {
  // SIGPIPE is ignored while the process runs; put the default back so that
  // raising it ends the process. It was unblocked at start.
  set_action(SIGPIPE, default_action());
  end_by_signal(SIGPIPE);
}

}  // namespace heartbeat
