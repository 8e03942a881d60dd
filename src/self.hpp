// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Reads, once at start-up and before any handler is installed, who the
// process is: the thread id the C library got from the kernel as it started
// (set_tid_address), without a call of its own.
void learn_who_runs();

// True when the process is the init of its PID namespace (a container's
// entrypoint), where the kernel never carries out a default action that would
// end it, not even for a signal it raises itself; also where it cannot tell
// (the start-up call refused or answered 0): its ending signals then end it
// either way. Fixed at start-up; async-signal-safe.
bool pid1_or_unknown();

// True only where the start-up id says PID 1 itself: there, a signal the
// kernel sends the process at its default action is dropped for certain.
bool pid1_for_certain();

// Stops the process with SIGSTOP from a timer of its own: the kernel picks
// the target, so no id, right or wrong, can send the stop anywhere else. As
// PID 1 the kernel drops it; where the timer is refused, nothing is sent.
void stop_self();

}  // namespace heartbeat
