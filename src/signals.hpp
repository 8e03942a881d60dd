// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Puts every disposition of the signal table in place, then unblocks the
// signals it covers. Runs before the first line is written.
void install_signal_dispositions();

}  // namespace heartbeat
