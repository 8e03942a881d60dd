// SPDX-License-Identifier: MIT
// The entry routine: dispositions, `start`, then the pause and `alive` for ever.
#include "interval.hpp"
#include "lines.hpp"
#include "output.hpp"
#include "pause.hpp"
#include "relro.hpp"
#include "signals.hpp"

// Arguments, environment and standard input are deliberately never looked at.
int main() {
  // Dispositions first: a profile that traps a call heartbeat can do without
  // (the read-only relocations' mprotect among them) finds SIGSYS caught.
  heartbeat::install_signal_dispositions();
  heartbeat::make_relocations_read_only();
  heartbeat::write_line(heartbeat::kStartLine);
  for (;;) {
    heartbeat::pause_for(heartbeat::kHeartbeatIntervalNs);
    heartbeat::write_line(heartbeat::kAliveLine);
  }
}
