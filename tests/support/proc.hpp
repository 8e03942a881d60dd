#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hbtest {

// What /proc shows of a process, as a user watching it would see it.

// The one-letter state (S sleeping, T stopped, Z zombie, ...), or '?' once the
// process is gone.
char process_state(pid_t pid);

// True while the process sleeps in clock_nanosleep, i.e. idles between lines.
bool in_pause(pid_t pid);

// Signals queued for the process and not yet acted on (thread and shared).
uint64_t pending_signals(pid_t pid);

// Voluntary context switches so far: one per wake-up from a sleep or a wait.
long voluntary_switches(pid_t pid);

// User plus system CPU time in clock ticks.
long cpu_ticks(pid_t pid);

// Live children (zombies included) of `pid`, found by their parent pid.
std::vector<pid_t> children_of(pid_t pid);

// CLOCK_MONOTONIC now, in nanoseconds.
int64_t monotonic_now_ns();

inline uint64_t signal_bit(int signo) { return uint64_t{1} << (signo - 1); }

}  // namespace hbtest
