// SPDX-License-Identifier: MIT
// A workload that leaves orphans for its PID namespace's init to reap, as
// programs in a pod whose containers share one PID namespace do:
//
//   orphans COUNT
//
// Forks a process that forks COUNT children and exits at once, so that they
// are orphaned. Each orphan waits until it has been adopted, writes its new
// parent's PID to a pipe and exits, a zombie that only its new parent can
// reap. Once every orphan has exited it prints "COUNT orphans adopted by PID
// P" (or "... adopted by PIDs other than 1" when any went elsewhere) and
// waits for a signal to end it. Static, so that it runs in any image.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// An orphan that is never adopted (its parent would have to be stuck) gives
// up after this many polls of 1 ms, and reports its parent as it is.
constexpr int kAdoptionPolls = 10000;

[[noreturn]] void become_orphan(pid_t first_parent, int report) {
  const timespec poll{0, 1000000};
  for (int i = 0; i < kAdoptionPolls && getppid() == first_parent; ++i) nanosleep(&poll, nullptr);
  const pid_t adopter = getppid();
  // A short write to a pipe is atomic; should it fail, the count comes out
  // short and says so.
  (void)!write(report, &adopter, sizeof adopter);
  _exit(0);
}

// The orphans' parent: forks them all and exits without waiting for any.
[[noreturn]] void leave_orphans(int count, int report) {
  const pid_t self = getpid();
  for (int i = 0; i < count; ++i) {
    if (fork() == 0) become_orphan(self, report);
  }
  _exit(0);
}

// The PIDs the orphans report, until every writer has closed the pipe.
void count_adopters(int report, int& by_init, int& elsewhere) {
  pid_t adopter = 0;
  ssize_t got = 0;
  while ((got = read(report, &adopter, sizeof adopter)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof adopter)) break;
    ++(adopter == 1 ? by_init : elsewhere);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc == 2 ? atoi(argv[1]) : 0;
  if (count <= 0) {
    fputs("usage: orphans COUNT\n", stderr);
    return 2;
  }
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t parent = fork();
  if (parent < 0) return 1;
  if (parent == 0) {
    close(report[0]);
    leave_orphans(count, report[1]);
  }
  close(report[1]);
  int status = 0;
  waitpid(parent, &status, 0);
  int by_init = 0;
  int elsewhere = 0;
  count_adopters(report[0], by_init, elsewhere);
  if (elsewhere == 0 && by_init == count) {
    printf("%d orphans adopted by PID 1\n", count);
  } else {
    printf("%d of %d orphans adopted by PIDs other than 1, %d reported\n", elsewhere, count,
           by_init + elsewhere);
  }
  fflush(stdout);
  for (;;) pause();
}
