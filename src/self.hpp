// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// True when the process is the init of its PID namespace (a container's
// entrypoint). The kernel then never carries out a default action that would
// end it, not even for a signal the process raises itself. Where the process
// cannot tell (a seccomp profile refuses the calls that would say), it takes
// itself for PID 1: its ending signals then end it either way.
// Async-signal-safe.
bool runs_as_pid1();

// Stops the process with SIGSTOP sent to its own thread alone, and to nothing
// else: where it cannot be sure of its own id, it sends nothing.
void stop_self();

}  // namespace heartbeat
