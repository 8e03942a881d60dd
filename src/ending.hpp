// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Ends the process as killed by `signo`. As PID 1, where the kernel would drop
// that, it exits with the status a shell reports for such a death, 128 +
// `signo`. Async-signal-safe.
[[noreturn]] void end_by_signal(int signo);

// Ends the process by SIGPIPE after a write to a pipe or socket whose reader
// has gone, also where SIGPIPE was ignored; as PID 1 it exits with 141
// (128 + SIGPIPE) instead, as for any signal.
[[noreturn]] void end_by_broken_pipe();

}  // namespace heartbeat
