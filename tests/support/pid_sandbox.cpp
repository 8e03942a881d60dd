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
// the namespace goes with it or with this launcher.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

[[noreturn]] void exec_unprivileged(char** argv) {
  if (!drop_privileges()) {
    perror("pid_sandbox: dropping privileges");
    _exit(kUsageStatus);
  }
  execv(argv[0], argv);
  perror("pid_sandbox: exec");
  _exit(kExecFailedStatus);
}

// The first process of the namespace. The status of PROGRAM goes to the
// launcher through `report`.
[[noreturn]] void be_first_process(char** argv, bool program_is_pid1, int report) {
  // Dies with the launcher, and with it the whole namespace.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (start_sentinel("sentinel_group", false) < 0 || start_sentinel("sentinel_apart", true) < 0) {
    perror("pid_sandbox: sentinel");
    _exit(kUsageStatus);
  }
  if (program_is_pid1) {
    close(report);
    exec_unprivileged(argv);
  }
  const pid_t program = fork();
  if (program == 0) {
    close(report);
    exec_unprivileged(argv);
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

// Ends this process as `status` says PROGRAM ended.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailedStatus);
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
  if (pipe2(report, O_CLOEXEC) != 0 || unshare(CLONE_NEWPID) != 0) {
    perror("pid_sandbox: set-up");
    return kUsageStatus;
  }
  const pid_t first = fork();
  if (first < 0) {
    perror("pid_sandbox: fork");
    return kUsageStatus;
  }
  if (first == 0) {
    close(report[0]);
    be_first_process(argv + arg + 1, program_is_pid1, report[1]);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0) {
  }
  if (program_is_pid1) end_as(status);
  int program_status = 0;
  if (read(report[0], &program_status, sizeof program_status) != sizeof program_status) {
    fprintf(stderr, "pid_sandbox: the program's end was not reported\n");
    return kUsageStatus;
  }
  end_as(program_status);
}
