// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Blocks until a signal ends the process, for ever: every handler the program
// installs ends it, and a signal it ignores wakes nothing. Each way of
// blocking that returns all the same (refused, or answered without blocking
// by a seccomp profile) gives way to the next; with none left, the process
// stops itself rather than spin, and tries them all again if continued.
[[noreturn]] void wait_for_ever();

}  // namespace heartbeat
