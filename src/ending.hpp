// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Exits with the status a shell reports for a process killed by `signo`,
// 128 + `signo`: how the process ends as PID 1, where the kernel would drop
// the signal itself. Async-signal-safe.
[[noreturn]] void exit_as_killed_by(int signo);

// Puts `signo` at its default action and unblocks it, so that the next one
// the kernel sends the process ends it.
void let_signal_end_the_process(int signo);

// Puts `signo` back to ignored, as the signal table has it.
void ignore_signal_again(int signo);

// Ends the process by `signo`, sent by a timer of its own so that the kernel
// picks the target: no id of the process's own is used. Where that cannot
// end it (PID 1, a refused timer), it exits as killed by `signo`.
[[noreturn]] void end_by_signal_from_a_timer(int signo);

}  // namespace heartbeat
