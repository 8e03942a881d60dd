// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "instance.hpp"

namespace hbbench {

struct BinaryFigure {
  long stripped_bytes = -1;
  bool is_static = false;
};

// Figures of an idle instance: VmRSS and VmPTE from /proc/PID/status, the
// rest from /proc/PID/smaps_rollup.
struct MemoryFigure {
  long anonymous_kib = 0;
  long rss_kib = 0;
  long pss_kib = 0;
  long private_dirty_kib = 0;
  long pte_kib = 0;
};

// Median and range of a noisy figure over several rounds.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

// Per instance, from /proc/meminfo, over several rounds.
struct FleetFigure {
  Spread available_drop_kib;
  Spread available_and_per_cpu_drop_kib;
  Spread kernel_stack_kib;
  Spread page_tables_kib;
  Spread slab_unreclaimable_kib;
};

struct Percentiles {
  double median_us = 0;
  double p90_us = 0;
};

struct WakeFigure {
  long context_switches = 0;
  long threads = 0;
};

struct SyscallFigure {
  long total = 0;
  std::string named;  // "rt_sigaction 59, write 1, ..."
};

struct SoakFigure {
  long lines_expected = 0;
  long lines_whole = 0;
  MemoryFigure memory_start;
  MemoryFigure memory_end;
  int descriptors_start = 0;
  int descriptors_end = 0;
  double drift_mean_us = 0;
  double drift_p99_us = 0;
  double drift_max_us = 0;
};

// Writes the file's dirty page-cache pages to disk. A binary built moments
// ago still has them, and every process mapping it would count them as its
// own Private_Dirty until the kernel's writeback gets round to them.
void flush_to_disk(const std::string& path);

// Size of a stripped copy of the file, and whether it has neither an
// interpreter nor NEEDED entries.
BinaryFigure binary_figure(const std::string& path);

// Memory of an idle instance, summed over its processes, once its start line
// is out: for each figure the median over `samples` instances run one after
// another, as where the kernel places the stack and the vDSO moves the page
// tables by a page or two from one instance to the next.
MemoryFigure idle_memory(const Command& command, int samples);

// Spawn-to-start-line times; the commands take turns round by round so that
// drift of the machine hits all alike.
std::vector<Percentiles> spawn_to_start_line(const std::vector<Command>& commands, int rounds);

// Context switches of every process of each instance over `seconds` of idling,
// all instances idling side by side.
std::vector<WakeFigure> idle_wakeups(const std::vector<Command>& commands, int seconds);

// System calls from exec to the first sleep, counted by strace -c -f.
SyscallFigure syscalls_to_first_sleep(const Command& command, const std::string& strace);

// The drop in MemAvailable per instance with `count` instances of a command
// idling at once, the same counting the free pages in per-CPU lists, and the
// kernel's own memory for processes: kernel stacks, page tables, and
// unreclaimable slab (the task, its memory map, signal and file tables). The
// first two are moved by everything else the machine does; the others much
// less. Each round starts a fleet of every
// command in turn, the order rotating, so that what else the machine does
// weighs on all of them alike.
std::vector<FleetFigure> fleet_per_instance(const std::vector<Command>& commands, int count,
                                            int rounds);

// Runs the 1 ms build for `lines` lines on a pipe.
SoakFigure soak(const std::string& binary, long lines, double interval_us);

}  // namespace hbbench
