// SPDX-License-Identifier: MIT
// The process's knowledge of itself: its own id, and whether it is PID 1.
#include "self.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace heartbeat {
namespace {

constexpr pid_t kInitPid = 1;
constexpr pid_t kUnknown = 0;

// The thread id the C library was given by the kernel at start-up and keeps
// without asking again. A profile that refused that first call left it zero
// or negative.
pid_t thread_id_from_startup() { return gettid(); }

// The process id by system call, which a profile may refuse (-1) or answer
// with 0.
pid_t process_id_by_call() { return getpid(); }

// Its own id only where nothing contradicts it: the id from start-up must be
// a real one, and a process id read now, where it can be read, must agree.
pid_t own_id() {
  const pid_t from_startup = thread_id_from_startup();
  if (from_startup <= 0) {
    return kUnknown;
  }
  const pid_t by_call = process_id_by_call();
  return by_call <= 0 || by_call == from_startup ? from_startup : kUnknown;
}

}  // namespace

bool runs_as_pid1() {
  const pid_t from_startup = thread_id_from_startup();
  const pid_t by_call = process_id_by_call();
  if (from_startup == kInitPid || by_call == kInitPid) {
    return true;
  }
  return from_startup <= 0 && by_call <= 0;
}

void stop_self() {
  const pid_t self = own_id();
  if (self == kUnknown) {
    return;
  }
  // A thread-directed call: with a wrong id it reaches at most one thread,
  // never a process group or every process, as kill() with 0 or -1 would.
  // Refused, the caller has nothing else to try, so the result is not needed.
  (void)syscall(SYS_tgkill, self, self, SIGSTOP);
}

}  // namespace heartbeat
