// SPDX-License-Identifier: MIT
// Starts a program under conditions a plain fork and exec cannot set up from
// the test itself, then execs it in place (same pid):
//
//   hostile_launch [--deny ERRNO:NR,NR...] [--block SIGNO,SIGNO...]
//                  [--background-job-on-tostop-terminal] -- PROGRAM [ARGS...]
//
// --deny   a seccomp filter makes the listed system calls (by number) fail
//          with ERRNO, as a container profile that refuses them would; with
//          ERRNO 0 they return 0 without being carried out. May be given
//          more than once, for calls answered with different errors.
// --block  these signals are in the mask at exec, set with the system call
//          itself, because the C library refuses to block the signals it
//          reserves (32 to 34).
// --background-job-on-tostop-terminal
//          standard input is a terminal: make it the controlling terminal of
//          a new session, set it to stop background output (tostop), and run
//          PROGRAM as a background job of that session (a process group of
//          its own, not the terminal's foreground group). Waits for it and
//          exits with its status; the job is killed if this process dies.
#include <linux/audit.h>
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

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUsageStatus = 125;
constexpr int kExecFailedStatus = 127;

std::vector<long> numbers_in(const std::string& list) {
  std::vector<long> numbers;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ',')) numbers.push_back(std::stol(item));
  return numbers;
}

sock_filter statement(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }
sock_filter jump_if_equal(uint32_t k, uint8_t if_true) {
  return {BPF_JMP | BPF_JEQ | BPF_K, if_true, 0, k};
}

bool deny_calls(int error, const std::vector<long>& calls) {
  std::vector<sock_filter> program{
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump_if_equal(AUDIT_ARCH_X86_64, 1),
      statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : calls) {
    program.push_back(jump_if_equal(static_cast<uint32_t>(call), 0));
    // Skip the refusal below when this was not the call.
    program.back().jf = 1;
    program.push_back(statement(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool block_signals(const std::vector<long>& signals) {
  uint64_t mask = 0;
  for (const long signo : signals) mask |= uint64_t{1} << (signo - 1);
  return syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask) == 0;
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

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool background_job = false;
  for (; arg + 1 < argc && strcmp(argv[arg], "--") != 0; arg += 2) {
    const std::string option = argv[arg];
    if (option == "--background-job-on-tostop-terminal") {
      if (!background_job_on_tostop_terminal()) {
        perror("hostile_launch: terminal");
        return kUsageStatus;
      }
      background_job = true;
      --arg;
      continue;
    }
    const std::string value = argv[arg + 1];
    bool ok = false;
    if (option == "--deny") {
      const size_t colon = value.find(':');
      ok = colon != std::string::npos &&
           deny_calls(std::stoi(value.substr(0, colon)), numbers_in(value.substr(colon + 1)));
    } else if (option == "--block") {
      ok = block_signals(numbers_in(value));
    }
    if (!ok) {
      fprintf(stderr, "hostile_launch: cannot apply %s %s\n", option.c_str(), value.c_str());
      return kUsageStatus;
    }
  }
  if (arg + 1 >= argc) {
    fprintf(stderr,
            "usage: hostile_launch [--deny E:N,...] [--block S,...] "
            "[--background-job-on-tostop-terminal] -- PROGRAM [ARGS]\n");
    return kUsageStatus;
  }
  if (background_job) run_as_background_job(argv + arg + 1);
  execv(argv[arg + 1], argv + arg + 1);
  perror("hostile_launch: exec");
  return kExecFailedStatus;
}
