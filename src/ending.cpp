// SPDX-License-Identifier: MIT
// The ways the process ends: by a signal, or as PID 1 with 128 + its number.
#include "ending.hpp"

#include <signal.h>
#include <unistd.h>

#include "self.hpp"

namespace heartbeat {
namespace {

// The status a shell reports for a process killed by a signal.
constexpr int kExitStatusSignalBase = 128;

}  // namespace

void end_by_signal(int signo) {
  if (runs_as_pid1()) {
    // Raising would be dropped, and under a user-mode emulator the raise
    // becomes a kill of PID 1 that is dropped and then waited on for ever.
    _exit(kExitStatusSignalBase + signo);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  (void)sigemptyset(&default_action.sa_mask);
  // Neither call can fail for a valid signal number that may be caught.
  (void)sigaction(signo, &default_action, nullptr);
  sigset_t only_this;
  (void)sigemptyset(&only_this);
  (void)sigaddset(&only_this, signo);
  (void)pthread_sigmask(SIG_UNBLOCK, &only_this, nullptr);
  (void)raise(signo);
  // Not reached: the default action of every signal passed here ends the
  // process. Should it not, leave with the same status a shell would show.
  _exit(kExitStatusSignalBase + signo);
}

void end_by_broken_pipe() { end_by_signal(SIGPIPE); }

}  // namespace heartbeat
