// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

namespace heartbeat {

// Signal handler: writes the diagnostic report for `signo` to standard error
// and exits with status 2. Async-signal-safe: no allocation, no stdio. It
// returns only for a SIGSYS that a seccomp profile raised for a call the
// process can do without, which then reads as refused.
void report_and_exit(int signo, siginfo_t* info, void* context);

}  // namespace heartbeat
