// SPDX-License-Identifier: MIT
// The diagnostic report, composed without allocation or stdio, with its 2 s
// deadline (a timer).
#include "report.hpp"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "ending.hpp"
#include "kernel_timer.hpp"
#include "output.hpp"
#include "self.hpp"
#include "signal_mask.hpp"
#include "signal_table.hpp"
#include "system_calls.hpp"
#include "trapped_call.hpp"

namespace heartbeat {
namespace {

constexpr int kReportExitStatus = 2;
constexpr size_t kReportCapacity = 128;
constexpr unsigned kDecimalBase = 10;
constexpr unsigned kHexBase = 16;
constexpr size_t kMaxDigits = 24;
constexpr char kDigits[] = "0123456789abcdef";

// The report is composed in a fixed buffer on the handler's stack: no
// allocation and no stdio, both unsafe inside a signal handler.
struct ReportText {
  char bytes[kReportCapacity];
  size_t size;
};

void append(ReportText& text, const char* part) {
  for (; *part != '\0' && text.size < kReportCapacity; ++part) {
    text.bytes[text.size++] = *part;
  }
}

void append_number(ReportText& text, uintmax_t value, unsigned base) {
  char digits[kMaxDigits];
  size_t count = 0;
  do {
    digits[count++] = kDigits[value % base];
    value /= base;
  } while (value != 0 && count < kMaxDigits);
  while (count > 0 && text.size < kReportCapacity) {
    text.bytes[text.size++] = digits[--count];
  }
}

const char* first_line_for(int signo) {
  for (const SignalRule& rule : kSignalRules) {
    if (rule.signo == signo && rule.report_line != nullptr) {
      return rule.report_line;
    }
  }
  return "unexpected signal";
}

bool sent_by_a_process(int code) { return code == SI_USER || code == SI_QUEUE || code == SI_TKILL; }

bool raised_by_a_fault(int signo, int code) {
  const bool fault_signal =
      signo == SIGILL || signo == SIGFPE || signo == SIGSEGV || signo == SIGBUS || signo == SIGTRAP;
  return fault_signal && code > 0 && code != SI_KERNEL;
}

void append_sender(ReportText& text, const siginfo_t& info) {
  // The kernel gives pid 0 for a sender it cannot name in this process's PID
  // namespace, such as a container runtime outside it, and pid 0 with uid 0
  // when it had no room to keep a signal's details (the pending-signal quota
  // used up); the two cannot be told apart.
  if (info.si_pid == 0) {
    append(text, "sent from outside this PID namespace as uid ");
    append_number(text, info.si_uid, kDecimalBase);
    append(text, ", or sender details were dropped");
    return;
  }
  append(text, "sent by pid ");
  append_number(text, static_cast<uintmax_t>(info.si_pid), kDecimalBase);
  append(text, ", uid ");
  append_number(text, info.si_uid, kDecimalBase);
}

void append_origin(ReportText& text, int signo, const siginfo_t& info) {
  if (sent_by_a_process(info.si_code)) {
    append_sender(text, info);
  } else if (raised_by_a_fault(signo, info.si_code)) {
    append(text, "fault at address 0x");
    // Printing an address needs it as a number; nothing is accessed through it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    append_number(text, reinterpret_cast<uintptr_t>(info.si_addr), kHexBase);
  } else {
    append(text, "raised by the kernel");
  }
  append(text, "\n");
}

// Outside PID 1 the deadline is a timer whose signal is SIGKILL: fatal as it
// stands, so it ends the process even where a write waits in a killable wait
// with a caught signal already pending, and no other process can send it
// with any other effect than SIGKILL always has. As PID 1 the kernel drops a
// SIGKILL sent from inside the namespace, timers included, so there the timer
// sends SIGALRM to a handler that acts only on the timer's own expiry.
constexpr int kDeadlineSignalOutsidePid1 = SIGKILL;
constexpr int kDeadlineSignalAsPid1 = SIGALRM;

constexpr long long kReportDeadlineNs = kReportDeadlineSeconds * 1000000000LL;

// The deadline's timer, for the handler of its expiry; set before that
// handler can run. A timer counts only once it has been read back running: a
// profile may answer its calls without carrying them out.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
KernelTimerId deadline_timer = 0;
bool deadline_timer_runs = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Where that timer does not run, the interval timer stands in, sending
// SIGALRM to the same handler, inside and outside PID 1.
bool interval_timer_runs = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool has_left(long long left_ns) { return left_ns > 0 && left_ns <= kReportDeadlineNs; }

// Each timer that runs says itself whether the deadline has passed: a
// one-shot timer that has expired has nothing left. Another process can send
// SIGALRM with any negative code, a timer's among them, so the code is taken
// only where no running timer can be read.
bool deadline_has_passed(const siginfo_t* info) {
  long long left_ns = 0;
  if (deadline_timer_runs && timer_left(deadline_timer, left_ns)) {
    return left_ns == 0;
  }
  if (interval_timer_runs && interval_timer_left(left_ns)) {
    return left_ns == 0;
  }
  return info != nullptr && (info->si_code == SI_TIMER || info->si_code == SI_KERNEL);
}

// A SIGALRM from a process has no effect: the report carries on.
void give_up_report_on_expiry(int /*signo*/, siginfo_t* info, void* /*context*/) {
  if (deadline_has_passed(info)) {
    _exit(kReportExitStatus);
  }
}

void catch_deadline_expiry() {
  set_handler(kDeadlineSignalAsPid1, give_up_report_on_expiry, SA_RESTART | SA_ONSTACK, 0);
}

bool arm_deadline_timer(int deadline_signal) {
  long long left_ns = 0;
  return create_monotonic_timer(deadline_signal, deadline_timer) &&
         arm_timer(deadline_timer, kReportDeadlineSeconds) && timer_left(deadline_timer, left_ns) &&
         has_left(left_ns);
}

bool arm_interval_timer_instead() {
  long long left_ns = 0;
  return arm_interval_timer(kReportDeadlineSeconds) && interval_timer_left(left_ns) &&
         has_left(left_ns);
}

// Armed before the report is composed or written, so that nothing which may
// block comes first. Should neither timer run (a seccomp profile refusing or
// faking both), the report has no deadline and only the ending signals end a
// stuck one.
void arm_report_deadline() {
  const bool as_pid1 = pid1_or_unknown();
  if (as_pid1) {
    catch_deadline_expiry();
  }
  deadline_timer_runs =
      arm_deadline_timer(as_pid1 ? kDeadlineSignalAsPid1 : kDeadlineSignalOutsidePid1);
  if (deadline_timer_runs) {
    return;
  }
  if (!as_pid1) {
    catch_deadline_expiry();
  }
  interval_timer_runs = arm_interval_timer_instead();
}

// The calls of the job itself (system_calls.hpp): the writes, the sleep,
// the dispositions and the ending. A profile that traps one of them is
// refusing what the process exists to do, and gets the report, as any
// program killed by SIGSYS would show. Every other call is one the process
// can do without.
constexpr auto kJobCalls = calls_whose_trap_gets_the_report();

// A loop rather than std::any_of: the program is built without the C++
// library.
bool is_a_job_call(long call) {
  for (const long job_call : kJobCalls.numbers) {  // NOLINT(readability-use-anyofallof)
    if (call == job_call) {
      return true;
    }
  }
  return false;
}

// A SIGSYS of the kernel's own for a call of the process's that a seccomp
// profile trapped: no other process can send that code.
// SYS_SECCOMP, which not every C library's headers name.
constexpr int kRaisedBySeccomp = 1;

bool is_a_trapped_call(int signo, const siginfo_t* info) {
  return signo == SIGSYS && info != nullptr && info->si_code == kRaisedBySeccomp;
}

// Once a report has begun, no other signal changes anything: only SIGSYS can
// cut into it, for a trapped call of the report's own.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t report_under_way = 0;

// A trapped call the process can do without reads as refused, and the
// process carries on as it does where a profile refuses the call with an
// error; so does every trapped call of a report under way, which has nothing
// else to fall back on. A trapped call of the job itself gets the report.
bool answers_as_refused(int signo, const siginfo_t* info) {
  return is_a_trapped_call(signo, info) &&
         (report_under_way != 0 || !is_a_job_call(info->si_syscall));
}

}  // namespace

void report_and_exit(int signo, siginfo_t* info, void* context) {
  if (answers_as_refused(signo, info)) {
    answer_trapped_call_as_refused(context);
    return;
  }
  if (report_under_way != 0) {
    return;
  }
  report_under_way = 1;
  arm_report_deadline();
  ReportText text{};
  append(text, first_line_for(signo));
  append(text, "\n");
  if (info != nullptr) {
    append_origin(text, signo, *info);
  }
  // The exit status is the same whether or not standard error took the
  // report, so the outcome of the write is not needed.
  (void)write_whole(STDERR_FILENO, text.bytes, text.size);
  _exit(kReportExitStatus);
}

}  // namespace heartbeat
