// SPDX-License-Identifier: MIT
#include "figures.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fds.hpp"
#include "watch/io.hpp"
#include "watch/proc.hpp"

namespace hbbench {
namespace {

using std::chrono::milliseconds;

// Given to a single instance as it stands; a fleet gets three times as long, 30 s, both for its
// start lines and for going idle.
constexpr milliseconds kReadyTimeout{10000};
// Length of "start\n". "alive\n" has the same six bytes, so soak cuts its whole stream with this
// one constant.
constexpr size_t kStartLineSize = 6;
// Time for the kernel to finish freeing what processes that just ended held.
constexpr milliseconds kSettle{500};

// True for a dynamically linked image. An image too short for its ELF header, or with a program
// header beyond its end, also gives true, so a truncated file is not reported as static. The
// structures are copied out byte by byte because the string's data need not be aligned for them.
bool has_interpreter_or_needed(const std::string& image) {
  if (image.size() < sizeof(Elf64_Ehdr)) return true;
  Elf64_Ehdr header;
  std::copy_n(image.data(), sizeof header, reinterpret_cast<char*>(&header));
  for (int index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment;
    // The stride is the entry size the file states. With e_phoff 64 and e_phentsize 56, entry 2
    // lies at 64 + 2 * 56 = 176, and the image must hold at least 176 + 56 = 232 bytes.
    const size_t at = header.e_phoff + static_cast<size_t>(index) * header.e_phentsize;
    if (at + sizeof segment > image.size()) return true;
    std::copy_n(image.data() + at, sizeof segment, reinterpret_cast<char*>(&segment));
    if (segment.p_type == PT_INTERP) return true;
    // A dynamic segment alone proves nothing: a static position-independent executable has one
    // too, for its own relocations. Only a DT_NEEDED entry inside it decides.
    if (segment.p_type != PT_DYNAMIC) continue;
    // Bounded by the end of the image as well as by the segment's size in the file, so a segment
    // that claims more than the file holds is read only as far as the bytes go.
    for (size_t offset = segment.p_offset;
         offset + sizeof(Elf64_Dyn) <= image.size() && offset < segment.p_offset + segment.p_filesz;
         offset += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::copy_n(image.data() + offset, sizeof entry, reinterpret_cast<char*>(&entry));
      if (entry.d_tag == DT_NEEDED) return true;
    }
  }
  return false;
}

// Sums one reading per process. Pss splits a shared page among the processes that map it, so its
// sum counts the page once; VmRSS counts it in full for each of them. The files are read one after
// another, so the processes should be idle by then.
MemoryFigure memory_of(const std::vector<pid_t>& processes) {
  MemoryFigure total;
  for (pid_t pid : processes) {
    const std::string rollup = hbtest::proc_path(pid, "smaps_rollup");
    const std::string status = hbtest::proc_path(pid, "status");
    total.anonymous_kib += hbtest::proc_field(rollup, "Anonymous");
    total.pss_kib += hbtest::proc_field(rollup, "Pss");
    total.private_dirty_kib += hbtest::proc_field(rollup, "Private_Dirty");
    total.rss_kib += hbtest::proc_field(status, "VmRSS");
    total.pte_kib += hbtest::proc_field(status, "VmPTE");
  }
  return total;
}

// The kernel counts these from the start of the process, so a single sum says little. idle_wakeups
// takes one before and one after its pause and keeps the difference.
long switches_of(const std::vector<pid_t>& processes) {
  long total = 0;
  for (pid_t pid : processes) {
    total += hbtest::proc_field(hbtest::proc_path(pid, "status"), "voluntary_ctxt_switches") +
             hbtest::proc_field(hbtest::proc_path(pid, "status"), "nonvoluntary_ctxt_switches");
  }
  return total;
}

// Starts an instance on a fresh pipe and waits until it is idle after its
// start line.
Instance start_idle(const Command& command, const hbtest::Ends& out) {
  // The caller keeps the write end in `out` open, so an instance that dies early brings no end of
  // file here; the missing bytes show only once the deadline has passed.
  Instance instance(command, out.writer.get());
  if (command.writes_start_line &&
      hbtest::read_with_deadline(out.reader.get(), kStartLineSize, kReadyTimeout).size() !=
          kStartLineSize) {
    throw std::runtime_error(command.name + ": no start line");
  }
  // The start line comes before the first sleep, so a figure read right after it could catch the
  // process still running, or the shell before it has started its sleep child.
  if (!wait_until_idle(instance, command, kReadyTimeout)) {
    throw std::runtime_error(command.name + ": never went idle");
  }
  return instance;
}

// Takes its own copy because it sorts. The rank is rounded to the nearest index: for 9 values the
// median is index 0.5 * 8 + 0.5 = 4.5, cut to 4, the middle one; for 400 values the 0.9 point is
// 359.1 + 0.5, cut to 359. There must be at least one value, as size() - 1 wraps around on an
// empty vector.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

Spread spread_of(std::vector<double> values) {
  // These are iterators into this function's own vector. percentile sorts a copy, so they still
  // point at the extremes when they are read below.
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  return {percentile(values, 0.5), *lowest, *highest};
}

// Waits until `count` instances of `command` are idle, scanning /proc once a
// round rather than once an instance.
bool wait_until_fleet_idle(const std::vector<Instance>& fleet, const Command& command) {
  const auto deadline = Clock::now() + kReadyTimeout * 3;
  std::map<pid_t, int> expected;
  // An instance leads its own process group, so its pid is also the group number that the /proc
  // scan reports.
  for (const auto& instance : fleet) expected[instance.pid()] = command.processes;
  while (Clock::now() < deadline) {
    std::map<pid_t, int> idle;
    for (const auto& entry : hbtest::all_processes()) {
      if (entry.state == 'S' && expected.count(entry.group) != 0) ++idle[entry.group];
    }
    // The whole maps must match. For the dash one-liner each group has to show 2 sleeping
    // processes; as long as one shell has no sleeping child its count is 1 and another round
    // follows. State S is enough here, while wait_until_idle also looks at the system call.
    if (idle == expected) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

long meminfo_kib(const char* key) { return hbtest::proc_field("/proc/meminfo", key); }

// Free pages held in the per-CPU lists of every zone (the "count:" of each
// CPU's pageset in /proc/zoneinfo). MemFree, and so MemAvailable, leaves them
// out, and new processes take their pages from there first: after one fleet
// has ended, the next one's first tens of megabytes would not show.
long per_cpu_free_kib() {
  std::istringstream zones(hbtest::read_text("/proc/zoneinfo"));
  long pages = 0;
  for (std::string word; zones >> word;) {
    long count = 0;
    // Only the exact word "count:" matches, so the other numbers of a pageset pass by.
    if (word == "count:" && zones >> count) pages += count;
  }
  // Pages to KiB: counts of 120 and 30 make 150 pages, which at 4096 bytes a page is 150 * 4 = 600
  // KiB.
  return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// The system-wide figures a fleet moves, in the order of FleetFigure's
// members; `sign` counts a drop of what is available and a growth of the
// kernel's own memory as the fleet's cost.
struct FleetField {
  long (*read)();
  int sign;
};
// The position in this table is the only link to FleetFigure: fleet_per_instance fills its members
// from indexes 0 to 4. A new entry needs a new member there and a changed array size, from which
// the snapshots and costs take theirs. The lambdas capture nothing and so convert to plain
// function pointers.
constexpr std::array<FleetField, 5> kFleetFields{{
    {[] { return meminfo_kib("MemAvailable"); }, -1},
    {[] { return meminfo_kib("MemAvailable") + per_cpu_free_kib(); }, -1},
    {[] { return meminfo_kib("KernelStack"); }, +1},
    {[] { return meminfo_kib("PageTables"); }, +1},
    {[] { return meminfo_kib("SUnreclaim"); }, +1},
}};
using MeminfoSnapshot = std::array<long, kFleetFields.size()>;

// The fields after a moment's settling.
MeminfoSnapshot settled_meminfo() {
  // Comes before each snapshot, with a fleet or without, so that the ones compared are taken under
  // like conditions. After a fleet it also gives the kernel time to take back the memory of the
  // killed processes.
  std::this_thread::sleep_for(kSettle);
  MeminfoSnapshot snapshot{};
  for (size_t field = 0; field < kFleetFields.size(); ++field) {
    snapshot[field] = kFleetFields[field].read();
  }
  return snapshot;
}

// The fields while `count` instances of `command` idle at once; they are
// killed and reaped on return.
MeminfoSnapshot meminfo_with_fleet(const Command& command, int count) {
  // Declared before the fleet and so destroyed after it: the instances are gone before the read
  // end closes, and none of them can meet a broken pipe.
  const hbtest::Ends out = hbtest::make_pipe();
  std::vector<Instance> fleet;
  fleet.reserve(static_cast<size_t>(count));
  // The instances share one pipe, so their start lines arrive mixed in order. Only the number of
  // bytes is checked below: 1000 instances must give 6000.
  for (int which = 0; which < count; ++which) fleet.emplace_back(command, out.writer.get());
  if (command.writes_start_line) {
    const size_t expected = kStartLineSize * static_cast<size_t>(count);
    if (hbtest::read_with_deadline(out.reader.get(), expected, kReadyTimeout * 3).size() !=
        expected) {
      throw std::runtime_error(command.name + ": not every instance started");
    }
  }
  if (!wait_until_fleet_idle(fleet, command)) {
    throw std::runtime_error(command.name + ": the fleet never went idle");
  }
  // The snapshot is complete before the locals are destroyed, so it is read while the fleet still
  // idles.
  return settled_meminfo();
}

// What `count` instances of `command` cost per instance, against the mean of
// the figures before and after the fleet, so that a steady drift of the rest
// of the machine cancels out.
std::array<double, kFleetFields.size()> fleet_cost_per_instance(const Command& command, int count) {
  const MeminfoSnapshot before = settled_meminfo();
  const MeminfoSnapshot during = meminfo_with_fleet(command, count);
  const MeminfoSnapshot after = settled_meminfo();
  std::array<double, kFleetFields.size()> cost{};
  for (size_t field = 0; field < kFleetFields.size(); ++field) {
    // With 8000000 KiB available before, 7999000 after and 7499500 during the fleet, the baseline
    // is 7999500 and the change -500000. Times the sign -1 and divided by 1000 instances, that is
    // a cost of 500 KiB each.
    const double baseline = static_cast<double>(before[field] + after[field]) / 2;
    cost[field] =
        kFleetFields[field].sign * (static_cast<double>(during[field]) - baseline) / count;
  }
  return cost;
}

}  // namespace

void flush_to_disk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // A read-only descriptor is enough, as fsync acts on the file's pages and not on what was
  // written through this descriptor. The result is kept so that the descriptor is closed before a
  // failure throws.
  const int flushed = fsync(fd);
  close(fd);
  if (flushed != 0) throw std::runtime_error("cannot flush " + path + " to disk");
}

BinaryFigure binary_figure(const std::string& path) {
  BinaryFigure figure;
  char copy[] = "/tmp/heartbeat-bench-strip-XXXXXX";
  const int fd = mkstemp(copy);
  // Without a temporary file the defaults go back: size -1 and not static.
  if (fd < 0) return figure;
  close(fd);
  const std::string command = "strip -o '" + std::string(copy) + "' '" + path + "' 2>/dev/null";
  // When strip fails or is not installed, the file itself is read, and the size is then that of
  // the unstripped binary. The contents are in memory before the copy is unlinked.
  const std::string image = hbtest::read_text(std::system(command.c_str()) == 0 ? copy : path);
  unlink(copy);
  figure.stripped_bytes = static_cast<long>(image.size());
  figure.is_static = !has_interpreter_or_needed(image);
  return figure;
}

// Each round has its own pipe and instance, and both end with the round, so the samples do not
// overlap. `samples` must be at least 1, since percentile needs a value.
MemoryFigure idle_memory(const Command& command, int samples) {
  std::vector<MemoryFigure> figures;
  for (int sample = 0; sample < samples; ++sample) {
    const hbtest::Ends out = hbtest::make_pipe();
    const Instance instance = start_idle(command, out);
    figures.push_back(memory_of(instance.processes()));
  }
  // Each figure gets its own median, so the result may join values from different instances and
  // need not match any one of them.
  const auto median = [&figures](long MemoryFigure::*field) {
    std::vector<double> values;
    for (const auto& figure : figures) values.push_back(static_cast<double>(figure.*field));
    return static_cast<long>(percentile(values, 0.5));
  };
  // Filled by position, so this order has to follow the declaration of MemoryFigure.
  return {median(&MemoryFigure::anonymous_kib), median(&MemoryFigure::rss_kib),
          median(&MemoryFigure::pss_kib), median(&MemoryFigure::private_dirty_kib),
          median(&MemoryFigure::pte_kib)};
}

std::vector<Percentiles> spawn_to_start_line(const std::vector<Command>& commands, int rounds) {
  std::vector<std::vector<double>> samples(commands.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t which = 0; which < commands.size(); ++which) {
      const hbtest::Ends out = hbtest::make_pipe();
      // The clock starts after the pipe is made and before the launch, so the time covers creating
      // the process, its exec and its own start-up. Each command must write a start line; a silent
      // one ends in the exception below.
      const auto spawned = Clock::now();
      Instance instance(commands[which], out.writer.get());
      const std::string line =
          hbtest::read_with_deadline(out.reader.get(), kStartLineSize, kReadyTimeout);
      // Taken straight after the read, so that checking the text is not timed.
      const auto readable = Clock::now();
      if (line != "start\n") throw std::runtime_error(commands[which].name + ": no start line");
      samples[which].push_back(
          std::chrono::duration<double, std::micro>(readable - spawned).count());
    }
  }
  std::vector<Percentiles> result;
  for (const auto& times : samples) {
    result.push_back({percentile(times, 0.5), percentile(times, 0.9)});
  }
  return result;
}

std::vector<WakeFigure> idle_wakeups(const std::vector<Command>& commands, int seconds) {
  // Holds the pipes open for as long as the instances run; declared first, it is destroyed last.
  std::vector<hbtest::Ends> pipes;
  std::vector<Instance> instances;
  for (const auto& command : commands) {
    pipes.push_back(hbtest::make_pipe());
    instances.push_back(start_idle(command, pipes.back()));
  }
  std::vector<long> before;
  // Read only once the last instance is idle, so that starting the later ones does not count
  // against the earlier ones.
  for (const auto& instance : instances) before.push_back(switches_of(instance.processes()));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<WakeFigure> result;
  for (size_t which = 0; which < instances.size(); ++which) {
    const auto members = instances[which].processes();
    // The counters are cumulative: 12 before and 12 after means no wake-up. The pause should stay
    // shorter than the commands' own sleeps, or their regular wake-ups are counted too.
    WakeFigure figure{switches_of(members) - before[which], 0};
    for (pid_t pid : members) {
      figure.threads += hbtest::proc_field(hbtest::proc_path(pid, "status"), "Threads");
    }
    result.push_back(figure);
  }
  return result;
}

SyscallFigure syscalls_to_first_sleep(const Command& command, const std::string& strace) {
  char summary_path[] = "/tmp/heartbeat-bench-strace-XXXXXX";
  const int summary_fd = mkstemp(summary_path);
  close(summary_fd);
  // strace becomes the first process of the group and the command its child, hence one process
  // more to wait for. Its summary goes to the file through -o, so the pipe carries only the
  // command's own output and the start line can still be checked.
  Command traced{command.name + " under strace",
                 {strace, "-f", "-c", "-o", summary_path, "--"},
                 command.writes_start_line,
                 command.processes + 1};
  traced.argv.insert(traced.argv.end(), command.argv.begin(), command.argv.end());
  {
    const hbtest::Ends out = hbtest::make_pipe();
    Instance instance = start_idle(traced, out);
    // Kill the traced processes first: strace then writes its summary and exits.
    for (pid_t pid : instance.processes()) {
      // instance.pid() is strace itself. Killing it as well would lose the summary.
      if (pid != instance.pid()) kill(pid, SIGKILL);
    }
    instance.wait_exit();
  }
  SyscallFigure figure;
  std::istringstream summary(hbtest::read_text(summary_path));
  unlink(summary_path);
  std::vector<std::pair<long, std::string>> counts;
  for (std::string line; std::getline(summary, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // A row reads: share of time, seconds, microseconds per call, calls, errors, name. The errors
    // column is blank when there were none, so a row has five or six words and the name is taken
    // from the end. From "0.00 0.000000 0 59 rt_sigaction" come 59 calls. The heading and the
    // dashed rules do not begin with a digit and drop out.
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    const std::string& name = words.back();
    const long calls = std::stol(words[3]);
    // The closing row is the sum of the others; in the list it would pass for a system call.
    if (name == "total") {
      figure.total = calls;
    } else {
      counts.emplace_back(calls, name);
    }
  }
  // Most frequent first, equal counts by name, so that equal runs print equal text: 1 write, 59
  // rt_sigaction and 1 execve become "rt_sigaction 59, execve 1, write 1".
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& [calls, name] : counts) {
    figure.named += (figure.named.empty() ? "" : ", ") + name + " " + std::to_string(calls);
  }
  return figure;
}

std::vector<FleetFigure> fleet_per_instance(const std::vector<Command>& commands, int count,
                                            int rounds) {
  // costs[command][field] holds one figure a round.
  std::vector<std::array<std::vector<double>, kFleetFields.size()>> costs(commands.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < commands.size(); ++turn) {
      // With 5 commands, round 0 runs 0 1 2 3 4 and round 1 runs 1 2 3 4 0, so over 5 rounds each
      // command takes each place once.
      const size_t which = (turn + static_cast<size_t>(round)) % commands.size();
      const auto cost = fleet_cost_per_instance(commands[which], count);
      for (size_t field = 0; field < kFleetFields.size(); ++field) {
        costs[which][field].push_back(cost[field]);
      }
    }
  }
  std::vector<FleetFigure> result;
  for (const auto& fields : costs) {
    // Index by index the order of kFleetFields. spread_of needs at least one value, so `rounds`
    // must be 1 or more.
    result.push_back({spread_of(fields[0]), spread_of(fields[1]), spread_of(fields[2]),
                      spread_of(fields[3]), spread_of(fields[4])});
  }
  return result;
}

SoakFigure soak(const std::string& binary, long lines, double interval_us) {
  SoakFigure figure;
  figure.lines_expected = lines;
  const hbtest::Ends out = hbtest::make_pipe();
  const Command command{"soak", {binary}, true, 1};
  Instance instance(command, out.writer.get());
  if (hbtest::read_with_deadline(out.reader.get(), kStartLineSize, kReadyTimeout) != "start\n") {
    throw std::runtime_error("soak: no start line");
  }

  std::vector<double> gaps;
  gaps.reserve(static_cast<size_t>(lines));
  // Bytes that do not yet make up a whole line wait here for the next read.
  std::string pending;
  long received = 0;
  bool baseline_taken = false;
  auto last = Clock::now();
  while (received < lines) {
    const std::string chunk = read_some(out.reader.get(), milliseconds(1000));
    // A full second without output ends the run early. The lines counted so far then fall short of
    // lines_expected, which is how the caller notices.
    if (chunk.empty()) break;
    const auto now = Clock::now();
    pending += chunk;
    // A read normally brings exactly one line; when the reader lagged and got
    // several at once, only the first gap is known.
    bool first_in_read = true;
    // Cuts off one line at a time. A read of 14 bytes gives two lines and leaves 2 bytes pending;
    // only the first line adds a gap.
    while (pending.size() >= kStartLineSize && received < lines) {
      // A damaged line still counts as received, so the loop ends after `lines` lines, but it is
      // missing from lines_whole.
      if (pending.compare(0, kStartLineSize, "alive\n") == 0) ++figure.lines_whole;
      pending.erase(0, kStartLineSize);
      ++received;
      if (first_in_read) {
        // What the pause took beyond its interval: a gap of 1080 µs at an interval of 1000 gives
        // 80.
        gaps.push_back(std::chrono::duration<double, std::micro>(now - last).count() - interval_us);
        first_in_read = false;
      }
    }
    last = now;
    // The baseline is taken once a whole cycle (pause, alive line) has run,
    // so that pages first touched by that code path do not count as growth.
    if (!baseline_taken) {
      figure.memory_start = memory_of({instance.pid()});
      figure.descriptors_start = hbtest::open_descriptors(instance.pid());
      baseline_taken = true;
    }
  }
  // Read while the instance is still running; it ends only when this function returns.
  figure.memory_end = memory_of({instance.pid()});
  figure.descriptors_end = hbtest::open_descriptors(instance.pid());
  // With no gap the drift stays 0; the mean would divide by zero and percentile would have nothing
  // to pick from.
  if (!gaps.empty()) {
    figure.drift_mean_us =
        std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    figure.drift_p99_us = percentile(gaps, 0.99);
    figure.drift_max_us = *std::max_element(gaps.begin(), gaps.end());
  }
  return figure;
}

}  // namespace hbbench
