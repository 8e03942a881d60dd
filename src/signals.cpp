// SPDX-License-Identifier: MIT
// Puts the signal table (signal_table.hpp) in place at start.
#include "signals.hpp"

#include <signal.h>
#include <stddef.h>

#include "ending.hpp"
#include "report.hpp"
#include "report_stack.h"
#include "self.hpp"
#include "signal_mask.hpp"
#include "signal_table.hpp"

namespace heartbeat {
namespace {

// Signals beside the ending ones (signal_table.hpp) that may still cut into a
// report: SIGALRM, which carries the expiry of the report's deadline where a
// timer of its own sends it (at all other times it is ignored); and SIGSYS,
// which a profile that traps the deadline's calls raises, and which must not
// end the report.
constexpr int kAlsoDeliverableDuringReport[] = {SIGALRM, SIGSYS};

// Installed only as PID 1, where the default action of an ending signal would
// never be carried out.
void end_as_pid1_on(int signo, siginfo_t* /*info*/, void* /*context*/) { exit_as_killed_by(signo); }

// A profile may trap any call from the first one on, so SIGSYS is caught, and
// unblocked, before any other: a trapped call then reads as refused, or, for
// a call of the job itself, gets the report.
constexpr int kCaughtFirst = SIGSYS;

// The report runs on a stack of its own (report_stack.c): a signal frame on a
// stack that is nearly at its limit (a small RLIMIT_STACK and a large
// environment) would otherwise fault before the report is written.
void give_reports_a_stack_of_their_own() {
  stack_t stack{};
  stack.ss_sp = heartbeat_report_stack;
  stack.ss_size = sizeof heartbeat_report_stack;
  // Refused, the report runs on the ordinary stack, as it did before.
  (void)sigaltstack(&stack, nullptr);
}

// No other report may cut into this one once it has begun. Worked out when the
// program is compiled, as the table is constant.
constexpr KernelSignalMask blocked_during_report() {
  KernelSignalMask blocked = ~KernelSignalMask{0};
  for (const SignalRule& rule : kSignalRules) {
    if (ends_the_process(rule.action)) {
      blocked &= ~signal_bit(rule.signo);
    }
  }
  for (const int signo : kAlsoDeliverableDuringReport) {
    blocked &= ~signal_bit(signo);
  }
  return blocked;
}

// Resetting the handler means a fault inside the report itself ends the
// process by the default action instead of looping. SIGSYS keeps its
// handler, and may cut into its own report: a profile that traps a call
// raises it again at each trapped call, and each one must read as refused.
void make_reporting(int signo) {
  const int flags = signo == SIGSYS ? SA_NODEFER : SA_RESETHAND;
  constexpr KernelSignalMask kBlocked = blocked_during_report();
  set_handler(signo, report_and_exit, flags | SA_ONSTACK, kBlocked);
}

// Whether the signal's action is `handler` now; before the process has set
// one, that is what it inherited at launch.
bool disposition_is(int signo, void (*handler)(int)) {
  struct sigaction inherited {};
  if (sigaction(signo, nullptr, &inherited) != 0) {
    return false;
  }
  return inherited.sa_handler == handler;
}

// Outside PID 1 an ending signal keeps its default action rather than a
// handler: the kernel wakes a write stuck in a killable wait (a stalled
// network or FUSE file system) only for a signal that is fatal as it stands.
void make_ending(int signo, bool as_pid1) {
  if (as_pid1) {
    // On the report's stack too: a frame on a stack nearly at its limit
    // would fault, and the fault's report would take the place of the end.
    set_handler(signo, end_as_pid1_on, SA_ONSTACK, 0);
  } else {
    set_plain_action(signo, SIG_DFL);
  }
}

void apply(const SignalRule& rule, bool as_pid1) {
  switch (rule.action) {
    case SignalAction::kEndUnlessIgnored:
      if (!disposition_is(rule.signo, SIG_IGN)) {
        make_ending(rule.signo, as_pid1);
      }
      return;
    case SignalAction::kEnd:
      make_ending(rule.signo, as_pid1);
      return;
    case SignalAction::kReport:
      make_reporting(rule.signo);
      return;
    case SignalAction::kIgnore:
      set_plain_action(rule.signo, SIG_IGN);
      return;
  }
}

// Job control keeps what the process inherited, with one exception. As PID 1
// in a background job on a terminal set to stop background output, the
// kernel sends SIGTTOU at every write, drops it because its action is the
// default, and restarts the write: a busy loop. Ignoring it lets the write
// through, which is all the stop would have led to.
void keep_background_writes_from_spinning(bool as_pid1) {
  if (as_pid1 && disposition_is(SIGTTOU, SIG_DFL)) {
    set_plain_action(SIGTTOU, SIG_IGN);
  }
}

// Every signal the table or the real-time range covers. Ignored ones are
// unblocked too: a blocked signal is queued even while ignored, and a stream
// of queued real-time signals would use up the user's pending-signal quota.
KernelSignalMask covered_signals() {
  KernelSignalMask covered = 0;
  for (const SignalRule& rule : kSignalRules) {
    covered |= signal_bit(rule.signo);
  }
  for (int signo = kFirstIgnoredRealtimeSignal; signo <= kLastRealtimeSignal; ++signo) {
    covered |= signal_bit(signo);
  }
  return covered;
}

}  // namespace

void install_signal_dispositions() {
  learn_who_runs();
  const bool as_pid1 = pid1_or_unknown();
  make_reporting(kCaughtFirst);
  const KernelSignalMask inherited_mask = unblock_signals(signal_bit(kCaughtFirst));
  give_reports_a_stack_of_their_own();
  // Dispositions first, mask second: unblocking a signal that is already
  // pending delivers it at once, so its new action must be in place by then.
  for (const SignalRule& rule : kSignalRules) {
    if (rule.signo != kCaughtFirst) {
      apply(rule, as_pid1);
    }
  }
  for (int signo = kFirstIgnoredRealtimeSignal; signo <= kLastRealtimeSignal; ++signo) {
    set_plain_action(signo, SIG_IGN);
  }
  keep_background_writes_from_spinning(as_pid1);
  set_signal_mask(inherited_mask & ~covered_signals());
}

}  // namespace heartbeat
