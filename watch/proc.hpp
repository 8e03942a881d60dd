// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hbtest {

// What /proc shows of a process, as a user watching it would see it.

// The whole contents of a file (empty if it cannot be read).
std::string read_text(const std::string& path);

// The one-letter state (S sleeping, T stopped, Z zombie, ...), or '?' once the
// process is gone.
char process_state(pid_t pid);

// The number of the system call the process is blocked in, or -1 while it
// runs (or is gone).
long current_syscall(pid_t pid);

// True while the process sleeps in clock_nanosleep (or its resumption after a
// stop): between lines, and between the tries of a refused write.
bool asleep_in_clock_nanosleep(pid_t pid);

// One of the signal sets of /proc/PID/status ("SigBlk", "SigCgt", ...), with
// signal N as bit N-1.
uint64_t signal_set(pid_t pid, const std::string& key);
inline constexpr uint64_t signal_bit(int signo) { return uint64_t{1} << (signo - 1); }

// Signals queued for the process and not yet acted on (thread and shared).
uint64_t pending_signals(pid_t pid);

// Voluntary context switches so far: one per wake-up from a sleep or a wait.
long voluntary_switches(pid_t pid);

// User plus system CPU time in clock ticks.
long cpu_ticks(pid_t pid);

// What follows "key:" on its line of a /proc file such as /proc/PID/status,
// /proc/PID/smaps_rollup or /proc/meminfo; empty if absent.
std::string proc_value(const std::string& path, const std::string& key);
// The first number there; -1 if absent.
long proc_field(const std::string& path, const std::string& key);
std::string proc_path(pid_t pid, const char* file);

// Open descriptors of the process.
int open_descriptors(pid_t pid);

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  pid_t group;
  char state;
};

// Every process on the machine, from one pass over /proc.
std::vector<ProcessEntry> all_processes();

// Live children (zombies included) of `pid`, found by their parent pid.
std::vector<pid_t> children_of(pid_t pid);

// CLOCK_MONOTONIC now, in nanoseconds.
int64_t monotonic_now_ns();

}  // namespace hbtest
