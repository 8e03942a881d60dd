// SPDX-License-Identifier: MIT
// Runs a program that might signal processes it should not, where the only
// ones it can reach are two sentinels of its own:
//
//   pid_sandbox [--as-pid1] -- PROGRAM [ARGS...]
//
// Needs root. A new PID namespace holds PROGRAM and two sentinel processes,
// all three under the unprivileged uid and gid 65534: one sentinel in
// PROGRAM's process group, one in a group of its own. So kill(-1, ...) from
// PROGRAM reaches both sentinels and nothing outside the namespace, and
// kill(0, ...) reaches the first sentinel and none of the root processes of
// its group. The sentinels block every signal and sleep: a signal sent to
// them stays pending (SigPnd, ShdPnd), a SIGSTOP stops them (state T), and
// their names are "sentinel_group" and "sentinel_apart".
//
// The first process of the namespace stays root and waits for PROGRAM;
// with --as-pid1, PROGRAM is that first process itself. This launcher exits
// as PROGRAM did (the same signal, or the same status), and everything in
// the namespace goes with it or with this launcher. Killed, this launcher
// takes the namespace with it; a SIGTERM, SIGINT or SIGHUP that would end it
// ends the namespace first, and then this launcher, by that signal, once
// nothing of the namespace is left.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace {

constexpr int kUsageStatus = 125;
constexpr int kExecFailedStatus = 127;
constexpr uid_t kUnprivileged = 65534;

bool drop_privileges() {
  return setgroups(0, nullptr) == 0 &&
         setresgid(kUnprivileged, kUnprivileged, kUnprivileged) == 0 &&
         setresuid(kUnprivileged, kUnprivileged, kUnprivileged) == 0;
}

// Sleeps for good with every signal blocked, holding no descriptor of the
// test's.
[[noreturn]] void be_sentinel(const char* name, bool own_group) {
  close_range(0, ~0U, 0);
  if (own_group) setpgid(0, 0);
  prctl(PR_SET_NAME, name);
  if (!drop_privileges()) _exit(1);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (;;) pause();
}

pid_t start_sentinel(const char* name, bool own_group) {
  const pid_t sentinel = fork();
  if (sentinel == 0) be_sentinel(name, own_group);
  return sentinel;
}

// Has the kernel kill this process, the namespace's first, when the launcher
// dies; the kernel then kills everything else in the namespace. The kernel
// clears this on every change of credentials, so a first process that drops
// its privileges asks again after. A launcher that died before the request
// took hold is seen through its pidfd, readable once it has ended (getppid()
// gives 0 across the namespace's border, whoever the parent is).
void die_with_launcher(int launcher) {
  pollfd ended{launcher, POLLIN, 0};
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || poll(&ended, 1, 0) != 0) {
    // The launcher is gone, or cannot be watched: nothing would end this
    // namespace then, so it ends here.
    _exit(kUsageStatus);
  }
}

// `launcher` is the launcher's pidfd where this process is the namespace's
// first, else -1: PROGRAM under a first process of its own goes with it.
[[noreturn]] void exec_unprivileged(char** argv, int launcher) {
  if (!drop_privileges()) {
    perror("pid_sandbox: dropping privileges");
    _exit(kUsageStatus);
  }
  if (launcher >= 0) die_with_launcher(launcher);
  execv(argv[0], argv);
  perror("pid_sandbox: exec");
  _exit(kExecFailedStatus);
}

// The first process of the namespace. The status of PROGRAM goes to the
// launcher through `report`; `launcher` is the launcher's pidfd.
[[noreturn]] void be_first_process(char** argv, bool program_is_pid1, int report, int launcher) {
  die_with_launcher(launcher);
  if (start_sentinel("sentinel_group", false) < 0 || start_sentinel("sentinel_apart", true) < 0) {
    perror("pid_sandbox: sentinel");
    _exit(kUsageStatus);
  }
  if (program_is_pid1) {
    close(report);
    exec_unprivileged(argv, launcher);
  }
  const pid_t program = fork();
  if (program == 0) {
    close(report);
    exec_unprivileged(argv, -1);
  }
  // The test's pipes stay with PROGRAM alone.
  close_range(0, 2, 0);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended == program || ended < 0) break;
  }
  // A failed write leaves the launcher to report its own failure.
  (void)write(report, &status, sizeof status);
  _exit(0);
}

// Ends this process by `signo`, as that signal's default action does.
[[noreturn]] void end_by(int signo) {
  signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  _exit(kExecFailedStatus);
}

// Ends this process as `status` says PROGRAM ended.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) end_by(WTERMSIG(status));
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailedStatus);
}

// The ending signals that would end this launcher as it was launched: those
// neither ignored nor blocked (one held off at launch is left to act as it
// would have). Blocked from the fork on, they and SIGCHLD are taken in turn
// by wait_for_first().
sigset_t watched_signals() {
  sigset_t inherited;
  sigprocmask(SIG_SETMASK, nullptr, &inherited);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction action {};
    sigaction(signo, nullptr, &action);
    if (action.sa_handler != SIG_IGN && sigismember(&inherited, signo) == 0) {
      sigaddset(&watched, signo);
    }
  }
  return watched;
}

// Waits for the first process to end and gives its wait status. A watched
// signal that comes first kills the first process, which ends the
// namespace; once it is reaped, and so the whole namespace gone, this
// launcher ends by that signal. The first process is reaped here alone, so
// its pid cannot have gone to another process when it is killed.
int wait_for_first(pid_t first, const sigset_t& watched) {
  for (;;) {
    int status = 0;
    if (waitpid(first, &status, WNOHANG) == first) return status;
    const int signo = sigwaitinfo(&watched, nullptr);
    if (signo <= 0 || signo == SIGCHLD) continue;
    kill(first, SIGKILL);
    // Its one failure here would be an interruption, and with the signals
    // blocked nothing interrupts it.
    waitpid(first, &status, 0);
    end_by(signo);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const bool program_is_pid1 = arg < argc && strcmp(argv[arg], "--as-pid1") == 0;
  if (program_is_pid1) ++arg;
  if (arg + 1 >= argc || strcmp(argv[arg], "--") != 0) {
    fprintf(stderr, "usage: pid_sandbox [--as-pid1] -- PROGRAM [ARGS...]\n");
    return kUsageStatus;
  }
  int report[2];
  // For the first process to watch this launcher by; close on exec from the
  // start, as every pidfd is.
  const int launcher = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (launcher < 0 || pipe2(report, O_CLOEXEC) != 0 || unshare(CLONE_NEWPID) != 0) {
    perror("pid_sandbox: set-up");
    return kUsageStatus;
  }
  // Blocked before the fork, so that none of them is missed; the first
  // process, and so PROGRAM, gets the mask this launcher was given.
  const sigset_t watched = watched_signals();
  sigset_t inherited;
  sigprocmask(SIG_BLOCK, &watched, &inherited);
  const pid_t first = fork();
  if (first < 0) {
    perror("pid_sandbox: fork");
    return kUsageStatus;
  }
  if (first == 0) {
    sigprocmask(SIG_SETMASK, &inherited, nullptr);
    close(report[0]);
    be_first_process(argv + arg + 1, program_is_pid1, report[1], launcher);
  }
  close(report[1]);
  const int status = wait_for_first(first, watched);
  if (program_is_pid1) end_as(status);
  int program_status = 0;
  if (read(report[0], &program_status, sizeof program_status) != sizeof program_status) {
    fprintf(stderr, "pid_sandbox: the program's end was not reported\n");
    return kUsageStatus;
  }
  end_as(program_status);
}
