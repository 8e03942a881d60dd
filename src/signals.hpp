// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Puts every disposition of the signal table in place, then unblocks the
// signals it covers. Runs before the first line is written.
void install_signal_dispositions();

// Ends the process by SIGPIPE after a write to a pipe or socket without a
// reader, also where SIGPIPE was ignored.
[[noreturn]] void end_by_broken_pipe();

}  // namespace heartbeat
