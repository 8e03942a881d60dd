// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

namespace heartbeat {

// Signal handler: writes the diagnostic report for `signo` to standard error
// and exits with status 2. Async-signal-safe: no allocation, no stdio.
[[noreturn]] void report_and_exit(int signo, siginfo_t* info, void* context);

}  // namespace heartbeat
