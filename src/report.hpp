// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <time.h>

namespace heartbeat {

// How long the report may wait for standard error to take it. A reader that
// never drains must not hold the process for ever.
inline constexpr time_t kReportDeadlineSeconds = 2;

// Signal handler: writes the diagnostic report for `signo` to standard error
// and exits with status 2. Async-signal-safe: no allocation, no stdio. It
// returns only for a SIGSYS that a seccomp profile raised for a call the
// process can do without, or for any call of a report under way, and makes
// that call read as refused with ENOSYS.
void report_and_exit(int signo, siginfo_t* info, void* context);

}  // namespace heartbeat
