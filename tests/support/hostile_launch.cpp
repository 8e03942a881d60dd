// SPDX-License-Identifier: MIT
// Starts a program under conditions a plain fork and exec cannot set up from
// the test itself, then execs it in place (same pid):
//
//   hostile_launch [--deny ERRNO:NR,NR...] [--deny-where-zero ERRNO:ARG:NR,NR...]
//                  [--kill NR,NR...] [--trap NR,NR...]
//                  [--allow-only[=kill|=trap] NR,NR...]
//                  [--notify NR:ANSWER,...] [--block SIGNO,SIGNO...]
//                  [--pending SIGNO,SIGNO...]
//                  [--background-job-on-tostop-terminal] -- PROGRAM [ARGS...]
//
// Each of --deny, --kill, --trap and --allow-only sets a seccomp filter, as a
// container profile would; the calls are named by number. Where filters
// disagree on a call, the kernel takes the strictest verdict (kill, then
// trap, then an error).
// --deny   the listed calls fail with ERRNO; with ERRNO 0 they return 0
//          without being carried out. May be given more than once, for calls
//          answered with different errors.
// --deny-where-zero
//          as --deny, but only where the call's argument number ARG (from 0)
//          is zero; asked anything else, the call goes to the kernel. So a
//          poll on no descriptors can be answered at once while a poll on too
//          many is still refused.
// --kill   the listed calls kill the process (SIGSYS, as the kernel reports
//          it), as a profile whose action for them is KILL.
// --trap   the listed calls are not carried out and raise SIGSYS in the
//          process instead, as a profile whose action for them is TRAP.
//          Both are set after everything else this launcher does but the
//          allow-list and the exec, so they must not list prctl or execve.
// --allow-only
//          every call but the listed ones fails with EPERM, as a profile
//          written as an allow-list would; with =kill every other call kills
//          the process, with =trap it raises SIGSYS. Set last, just before
//          the exec, which must be on the list.
// --notify a supervisor process answers the call in place of the kernel, one
//          ANSWER per call in turn, the last for every call after (see
//          support/notify_supervisor.hpp); may be given once per call. The
//          supervisor is a child of PROGRAM and dies with it.
// --block  these signals are in the mask at exec, set with the system call
//          itself, because the C library refuses to block the signals it
//          reserves (32 to 34).
// --pending
//          blocked as --block does, and sent to the process itself, so that
//          they are pending when PROGRAM starts.
// --background-job-on-tostop-terminal
//          standard input is a terminal: make it the controlling terminal of
//          a new session, set it to stop background output (tostop), and run
//          PROGRAM as a background job of that session (a process group of
//          its own, not the terminal's foreground group). Waits for it and
//          exits with its status; the job is killed if this process dies.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "notify_supervisor.hpp"
#include "seccomp_filter.hpp"

namespace {

constexpr int kUsageStatus = 125;
constexpr int kExecFailedStatus = 127;
// How many arguments a filter sees of each call.
constexpr unsigned kCallArguments = std::size(seccomp_data{}.args);

std::vector<long> numbers_in(const std::string& list) {
  std::vector<long> numbers;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ',')) numbers.push_back(std::stol(item));
  return numbers;
}

using hbtest::FilterActions;

// A filter to set: its calls and what it does with them and with the rest;
// with `zero_argument`, only where that argument of theirs is zero.
struct Filter {
  std::vector<long> calls;
  FilterActions actions;
  std::optional<unsigned> zero_argument = std::nullopt;
};

bool install_filter(const Filter& wanted) {
  std::vector<sock_filter> program =
      wanted.zero_argument
          ? hbtest::filter_program_where_zero(wanted.calls, *wanted.zero_argument, wanted.actions)
          : hbtest::filter_program(wanted.calls, wanted.actions);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

Filter denial(int error, std::vector<long> calls) {
  return {
      std::move(calls),
      {SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA), SECCOMP_RET_ALLOW}};
}

bool block_signals(const std::vector<long>& signals) {
  uint64_t mask = 0;
  for (const long signo : signals) mask |= uint64_t{1} << (signo - 1);
  return syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask) == 0;
}

// Blocked first, so that each stays pending instead of acting at once.
bool make_pending(const std::vector<long>& signals) {
  if (!block_signals(signals)) return false;
  for (const long signo : signals) {
    if (syscall(SYS_kill, getpid(), signo) != 0) return false;
  }
  return true;
}

bool background_job_on_tostop_terminal() {
  // setsid refuses the leader of a process group, which this launcher is when
  // it was started as a job of its own (by the suite, or by a shell with job
  // control); it steps into its parent's group, of the same session, first.
  // Should that fail, setsid fails below and the launch is refused.
  if (getpgrp() == getpid()) {
    (void)setpgid(0, getpgid(getppid()));
  }
  termios settings{};
  if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0 ||
      tcgetattr(STDIN_FILENO, &settings) != 0) {
    return false;
  }
  settings.c_lflag |= TOSTOP;
  return tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

// Runs PROGRAM in a process group of its own, which is not the terminal's
// foreground group, and passes its end on.
[[noreturn]] void run_as_background_job(char** argv) {
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[0], argv);
    _exit(kExecFailedStatus);
  }
  int status = 0;
  while (waitpid(job, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailedStatus);
}

// What the options ask for, applied in an order that works whatever order
// they came in: the supervisor is forked before any filter exists, the
// calls that kill or trap are caught only from the last steps on, and the
// allow-list comes last, since after it nothing but the exec is allowed.
struct Plan {
  bool background_job = false;
  std::vector<Filter> denials;
  std::vector<Filter> kills_and_traps;
  std::optional<Filter> allow_list;
  std::vector<hbtest::NotifyRule> notified;
  std::vector<long> blocked;
  std::vector<long> pending;
};

// What an allow-list does with the calls it leaves out: "--allow-only",
// "--allow-only=kill" or "--allow-only=trap"; nullopt for another option.
std::optional<uint32_t> allow_list_otherwise(const std::string& option) {
  if (option == "--allow-only") return SECCOMP_RET_ERRNO | EPERM;
  if (option == "--allow-only=kill") return SECCOMP_RET_KILL_PROCESS;
  if (option == "--allow-only=trap") return SECCOMP_RET_TRAP;
  return std::nullopt;
}

bool parse_option(const std::string& option, const std::string& value, Plan& plan) {
  if (option == "--deny") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    plan.denials.push_back(
        denial(std::stoi(value.substr(0, colon)), numbers_in(value.substr(colon + 1))));
  } else if (option == "--deny-where-zero") {
    const size_t first = value.find(':');
    const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos) return false;
    Filter filter = denial(std::stoi(value.substr(0, first)), numbers_in(value.substr(second + 1)));
    filter.zero_argument =
        static_cast<unsigned>(std::stoul(value.substr(first + 1, second - first - 1)));
    plan.denials.push_back(filter);
    return !filter.calls.empty() && *filter.zero_argument < kCallArguments;
  } else if (option == "--kill" || option == "--trap") {
    const uint32_t action = option == "--kill" ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_TRAP;
    plan.kills_and_traps.push_back({numbers_in(value), {action, SECCOMP_RET_ALLOW}});
    return !plan.kills_and_traps.back().calls.empty();
  } else if (const auto otherwise = allow_list_otherwise(option)) {
    plan.allow_list = Filter{numbers_in(value), {SECCOMP_RET_ALLOW, *otherwise}};
    return !plan.allow_list->calls.empty();
  } else if (option == "--notify") {
    hbtest::NotifyRule rule;
    if (!hbtest::parse_notify_rule(value, rule)) return false;
    plan.notified.push_back(rule);
  } else if (option == "--block") {
    plan.blocked = numbers_in(value);
  } else if (option == "--pending") {
    plan.pending = numbers_in(value);
  } else {
    return false;
  }
  return true;
}

bool apply(const Plan& plan) {
  if (plan.background_job && !background_job_on_tostop_terminal()) {
    perror("hostile_launch: terminal");
    return false;
  }
  if (!plan.notified.empty() && !hbtest::start_supervisor(plan.notified)) {
    perror("hostile_launch: supervisor");
    return false;
  }
  bool ok = (plan.blocked.empty() || block_signals(plan.blocked)) &&
            (plan.pending.empty() || make_pending(plan.pending));
  for (const Filter& filter : plan.denials) ok = ok && install_filter(filter);
  ok = ok && (plan.notified.empty() || hbtest::install_notify_filter(plan.notified));
  for (const Filter& filter : plan.kills_and_traps) ok = ok && install_filter(filter);
  ok = ok && (!plan.allow_list || install_filter(*plan.allow_list));
  if (!ok) perror("hostile_launch: cannot apply the options");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  Plan plan;
  for (; arg + 1 < argc && strcmp(argv[arg], "--") != 0; arg += 2) {
    const std::string option = argv[arg];
    if (option == "--background-job-on-tostop-terminal") {
      plan.background_job = true;
      --arg;
      continue;
    }
    if (!parse_option(option, argv[arg + 1], plan)) {
      fprintf(stderr, "hostile_launch: cannot parse %s %s\n", option.c_str(), argv[arg + 1]);
      return kUsageStatus;
    }
  }
  if (arg + 1 >= argc) {
    fprintf(stderr,
            "usage: hostile_launch [--deny E:N,...] [--deny-where-zero E:A:N,...] "
            "[--kill N,...] [--trap N,...] "
            "[--allow-only[=kill|=trap] N,...] [--notify N:ANSWER,...] "
            "[--block S,...] [--pending S,...] [--background-job-on-tostop-terminal] "
            "-- PROGRAM [ARGS]\n");
    return kUsageStatus;
  }
  if (!apply(plan)) return kUsageStatus;
  if (plan.background_job) run_as_background_job(argv + arg + 1);
  execv(argv[arg + 1], argv + arg + 1);
  perror("hostile_launch: exec");
  return kExecFailedStatus;
}
