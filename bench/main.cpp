// SPDX-License-Identifier: MIT
// Measures heartbeat's footprint and start-up beside what users would run
// instead, and prints one table. Run through bench/run, which builds it.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.hpp"
#include "support/size_limit.hpp"

namespace hbbench {
namespace {

// An odd count, so that the sorted samples have a single middle one.
constexpr int kMemorySamples = 9;
constexpr int kSpawnRounds = 400;
constexpr int kIdleSeconds = 10;
// Counts instances, not processes: for the dash one-liner, with two processes each, it means 2000
// processes at once.
constexpr int kFleetSize = 1000;
constexpr int kFleetRounds = 5;
// At kSoakIntervalUs between lines, 20000 lines take about 20 seconds.
constexpr long kSoakLines = 20000;
constexpr double kSoakIntervalUs = 1000;

// How far heartbeat may stand from the floor.
constexpr long kPrivateDirtyAboveFloorKib = 8;
// A factor on the floor's median: with a floor of 200 µs, heartbeat meets the target up to 250 µs.
constexpr double kSpawnOverFloor = 1.25;

// Paths of the programs that are measured or used. An empty string means the path was not given.
// No flag sets dash or sleep, so these two keep their defaults.
struct Options {
  std::string heartbeat;
  std::string floor;
  std::string glibc;  // empty: that build was not possible
  std::string soak;
  std::string strace;
  std::string dash = "/usr/bin/dash";
  std::string sleep = "/usr/bin/sleep";
};

// Reads the arguments as pairs of key and value, starting after the program's name. The loop needs
// both halves of a pair, so argv is never read past its end. When a key is repeated, the last
// value stands.
Options parse(int argc, char** argv) {
  Options options;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string key = argv[index];
    const std::string value = argv[index + 1];
    if (key == "--heartbeat") options.heartbeat = value;
    if (key == "--floor") options.floor = value;
    if (key == "--glibc") options.glibc = value;
    if (key == "--soak") options.soak = value;
    if (key == "--strace") options.strace = value;
  }
  // The glibc path is not among those required: run() leaves its column out when it is empty.
  if (options.heartbeat.empty() || options.floor.empty() || options.soak.empty() ||
      options.strace.empty()) {
    throw std::runtime_error(
        "usage: heartbeat_bench --heartbeat PATH --floor PATH --soak PATH --strace PATH "
        "[--glibc PATH]");
  }
  return options;
}

// The precision is passed as an argument through the `*`, so fixed(1.25, 2) gives "1.25" and
// fixed(1234.4) gives "1234". snprintf cuts off what does not fit in the buffer.
std::string fixed(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string kib(long value) { return std::to_string(value) + " KiB"; }

std::string verdict(bool met) { return met ? "met" : "not met"; }

// Prints one Markdown table row. The target and verdict cells are written even when they are
// empty, so that a row without a target keeps the header's width. For the same reason, `cells`
// must hold one entry for each command in the header.
void row(const std::string& figure, const std::vector<std::string>& cells,
         const std::string& target = "", const std::string& met = "") {
  std::cout << "| " << figure;
  for (const auto& cell : cells) std::cout << " | " << cell;
  std::cout << " | " << target << " | " << met << " |\n";
}

// One cell a column from the figure of each column.
template <typename Figure, typename Format>
std::vector<std::string> cells_of(const std::vector<Figure>& figures, Format format) {
  std::vector<std::string> cells;
  for (const auto& figure : figures) cells.push_back(format(figure));
  return cells;
}

// The date is in UTC, through gmtime, so it can differ from the local one.
std::string machine_line() {
  utsname name{};
  uname(&name);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::ostringstream line;
  line << date << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores (nproc), kernel " << name.release
       << ", " << name.machine;
  return line.str();
}

std::string load_line() {
  double load[3] = {0, 0, 0};
  // getloadavg returns how many averages it could supply, so anything but 3 leaves the line
  // without figures.
  if (getloadavg(load, 3) != 3) return "load unknown";
  return "load " + fixed(load[0], 2) + ", " + fixed(load[1], 2) + ", " + fixed(load[2], 2);
}

// Where each command stands among the columns. heartbeat and the floor come
// first; the one-liner is the last of the commands that are timed, and
// `sleep infinity` (memory only) the last column.
constexpr size_t kHeartbeat = 0;
// Both indexes hold for the results of `timed` as well as those of `all`, since the two lists
// begin with the same commands. Changing the order in run() means changing these too.
constexpr size_t kFloor = 1;

// Takes all measurements first and prints the table afterwards. Progress goes to stderr and the
// results to stdout, so the table can be redirected by itself. A target that is not met shows only
// in the table: the return value is still 0.
int run(const Options& options) {
  const Command heartbeat{"heartbeat (musl)", {options.heartbeat}, true, 1};
  const Command floor{"floor (no libc)", {options.floor}, true, 1};
  // Two processes: the shell stays to run the loop while its sleep child waits.
  const Command dash{"dash one-liner",
                     {options.dash, "-c", "echo start; while :; do sleep 3600; echo alive; done"},
                     true,
                     2};
  const Command sleeper{"sleep infinity", {options.sleep, "infinity"}, false, 1};

  std::vector<Command> timed{heartbeat, floor};
  if (!options.glibc.empty())
    timed.push_back({"heartbeat (glibc static)", {options.glibc}, true, 1});
  timed.push_back(dash);
  // Depends on dash having just been added last: 2 without the glibc build, 3 with it.
  const size_t one_liner = timed.size() - 1;
  // `all` is `timed` with one more command at the end, so an index into `timed` names the same
  // command in both.
  std::vector<Command> all = timed;
  all.push_back(sleeper);
  // `sleep infinity` writes no start line: no timed figures for it.
  const auto untimed = [](std::vector<std::string> cells) {
    // One filler cell brings a row made from `timed` up to the width of `all`.
    cells.emplace_back("–");
    return cells;
  };
  // Read before any measuring, since the benchmark's own work raises the load.
  const std::string load_before = load_line();

  std::cerr << "measuring binaries and idle memory...\n";
  std::vector<BinaryFigure> binaries;
  std::vector<MemoryFigure> memory;
  for (size_t which = 0; which < all.size(); ++which) {
    const std::string& path = all[which].argv[0];
    BinaryFigure binary = binary_figure(path);
    if (which == one_liner) {
      // The one-liner runs dash and sleep: both binaries count.
      const BinaryFigure sleep_binary = binary_figure(options.sleep);
      binary.stripped_bytes += sleep_binary.stripped_bytes;
      // The pair counts as static only when both binaries are.
      binary.is_static = binary.is_static && sleep_binary.is_static;
    }
    binaries.push_back(binary);
    // The bench's own builds are moments old: flushed, their pages count as
    // clean, as an installed binary's would.
    if (which < one_liner) flush_to_disk(path);
    // Comes after the flush, as pages still dirty would be counted in the Private_Dirty read here.
    memory.push_back(idle_memory(all[which], kMemorySamples));
  }

  std::cerr << "timing " << kSpawnRounds << " spawns of each...\n";
  // The results follow the order of `timed`, so kHeartbeat, kFloor and one_liner index them
  // directly.
  const auto spawn = spawn_to_start_line(timed, kSpawnRounds);
  std::cerr << "watching " << kIdleSeconds << " s of idling...\n";
  const auto wakes = idle_wakeups(timed, kIdleSeconds);
  std::cerr << "counting system calls to the first sleep...\n";
  std::vector<SyscallFigure> syscalls;
  for (const auto& command : timed)
    syscalls.push_back(syscalls_to_first_sleep(command, options.strace));
  std::cerr << "starting " << kFleetSize << " instances at once, " << kFleetRounds
            << " rounds of each command in turn...\n";
  const auto fleet = fleet_per_instance(all, kFleetSize, kFleetRounds);
  std::cerr << "soaking " << kSoakLines << " lines at 1 ms...\n";
  const SoakFigure soaked = soak(options.soak, kSoakLines, kSoakIntervalUs);

  // Serves both as the base of the spawn target and as the divisor of the row relative to the
  // floor.
  const double floor_median = spawn[kFloor].median_us;
  const double dash_median = spawn[one_liner].median_us;
  const MemoryFigure& ours = memory[kHeartbeat];
  const MemoryFigure& least = memory[kFloor];

  std::cout << "\nheartbeat benchmark: " << machine_line() << "; " << load_before
            << " at the start, " << load_line() << " at the end\n\n";
  std::cout << "| Figure";
  for (const auto& command : all) std::cout << " | " << command.name;
  std::cout << " | Target | heartbeat |\n|---";
  // The first separator cell is already printed. With four commands the header has 1 + 4 + 2 = 7
  // cells, and this loop adds the other 6.
  for (size_t column = 0; column < all.size() + 2; ++column) std::cout << "|---";
  std::cout << "|\n";

  const BinaryFigure& shipped = binaries[kHeartbeat];
  // The verdict compares exact bytes against the limit times 1024, not the rounded KiB shown in
  // the cell. Being static is part of the same target.
  row("Stripped size",
      cells_of(binaries,
               [](const BinaryFigure& figure) {
                 return std::to_string(figure.stripped_bytes) + " B (" +
                        fixed(static_cast<double>(figure.stripped_bytes) / 1024.0, 1) + " KiB)";
               }),
      "≤ " + kib(hbtest::kSizeLimitKib) + ", static",
      verdict(shipped.stripped_bytes <= hbtest::kSizeLimitKib * 1024 && shipped.is_static));
  row("Static (no interpreter, no NEEDED)", cells_of(binaries, [](const BinaryFigure& figure) {
        return figure.is_static ? "yes" : "no";
      }));
  // The limit of 20 stands both in the target's text and in the check, so the two change together.
  row("Idle Anonymous",
      cells_of(memory, [](const MemoryFigure& m) { return kib(m.anonymous_kib); }), "≤ 20 KiB",
      verdict(ours.anonymous_kib <= 20));
  // The verdict is on the difference: with a floor of 12 KiB, heartbeat may have up to 20 KiB.
  row("Idle Private_Dirty",
      cells_of(memory, [](const MemoryFigure& m) { return kib(m.private_dirty_kib); }),
      "≤ floor + " + kib(kPrivateDirtyAboveFloorKib),
      verdict(ours.private_dirty_kib - least.private_dirty_kib <= kPrivateDirtyAboveFloorKib));
  row("Idle Pss", cells_of(memory, [](const MemoryFigure& m) { return kib(m.pss_kib); }));
  row("Idle VmRSS", cells_of(memory, [](const MemoryFigure& m) { return kib(m.rss_kib); }));
  // Asks for equality, so a figure below the floor's would not meet it either.
  row("VmPTE", cells_of(memory, [](const MemoryFigure& m) { return kib(m.pte_kib); }), "= floor",
      verdict(ours.pte_kib == least.pte_kib));
  // The check uses the unrounded medians, while the cells show whole microseconds.
  row("Spawn to start line, median",
      untimed(cells_of(spawn, [](const Percentiles& p) { return fixed(p.median_us) + " µs"; })),
      "≤ " + fixed(kSpawnOverFloor, 2) + " × floor",
      verdict(spawn[kHeartbeat].median_us <= kSpawnOverFloor * floor_median));
  row("Spawn to start line, p90",
      untimed(cells_of(spawn, [](const Percentiles& p) { return fixed(p.p90_us) + " µs"; })));
  // The floor's own column reads 1.00 ×, being divided by itself.
  row("Median, relative to the floor", untimed(cells_of(spawn, [&](const Percentiles& p) {
        return fixed(p.median_us / floor_median, 2) + " ×";
      })));
  row("Median, relative to dash", untimed(cells_of(spawn, [&](const Percentiles& p) {
        return fixed(p.median_us / dash_median, 2) + " ×";
      })));
  // The 10 s in the label is written out and does not follow kIdleSeconds.
  row("Context switches in 10 s idle",
      untimed(cells_of(wakes,
                       [](const WakeFigure& figure) {
                         return std::to_string(figure.context_switches) + ", " +
                                std::to_string(figure.threads) + " thread(s)";
                       })),
      "0, with 1 thread",
      verdict(wakes[kHeartbeat].context_switches == 0 && wakes[kHeartbeat].threads == 1));
  row("System calls, exec to first sleep",
      untimed(cells_of(syscalls, [](const SyscallFigure& f) { return std::to_string(f.total); })));
  const std::string per_instance = ", per instance, " + std::to_string(kFleetSize) +
                                   " at once: median (min–max) of " + std::to_string(kFleetRounds) +
                                   " rounds";
  // Takes a pointer to a member of FleetFigure, so that one lambda formats each of the five
  // spreads below. The inner lambda copies the pointer, while `fleet` is held by reference.
  const auto spread_cells = [&fleet](Spread FleetFigure::*field) {
    return cells_of(fleet, [field](const FleetFigure& figure) {
      const Spread& spread = figure.*field;
      return fixed(spread.median, 1) + " KiB (" + fixed(spread.min, 1) + "–" +
             fixed(spread.max, 1) + ")";
    });
  };
  row("MemAvailable drop" + per_instance, spread_cells(&FleetFigure::available_drop_kib));
  row("MemAvailable + per-CPU free pages, drop",
      spread_cells(&FleetFigure::available_and_per_cpu_drop_kib));
  row("of which KernelStack", spread_cells(&FleetFigure::kernel_stack_kib));
  row("of which PageTables", spread_cells(&FleetFigure::page_tables_kib));
  row("of which SUnreclaim (slab)", spread_cells(&FleetFigure::slab_unreclaimable_kib));

  std::cout << "\nSystem calls from exec to the first sleep (strace -c -f):\n";
  // `syscalls` was filled in the order of `timed`, so one index serves both.
  for (size_t which = 0; which < timed.size(); ++which) {
    std::cout << "- " << timed[which].name << ": " << syscalls[which].total << " — "
              << syscalls[which].named << "\n";
  }

  const bool soak_whole = soaked.lines_whole == soaked.lines_expected;
  // Compares only the end with the start: a figure that fell still counts as flat. The drift
  // figures are printed below but take no part in the verdict.
  const bool soak_flat = soaked.memory_end.anonymous_kib <= soaked.memory_start.anonymous_kib &&
                         soaked.memory_end.rss_kib <= soaked.memory_start.rss_kib &&
                         soaked.descriptors_end <= soaked.descriptors_start;
  std::cout << "\nSoak: the 1 ms build, " << soaked.lines_expected << " lines on a pipe\n\n"
            << "| Figure | Start | End | Target | heartbeat |\n|---|---|---|---|---|\n"
            << "| Whole lines (\"alive\\n\") | | " << soaked.lines_whole << " of "
            << soaked.lines_expected << " | all whole, no growth | "
            << verdict(soak_whole && soak_flat) << " |\n"
            << "| Anonymous | " << soaked.memory_start.anonymous_kib << " KiB | "
            << soaked.memory_end.anonymous_kib << " KiB | | |\n"
            << "| VmRSS | " << soaked.memory_start.rss_kib << " KiB | " << soaked.memory_end.rss_kib
            << " KiB | | |\n"
            << "| Open descriptors | " << soaked.descriptors_start << " | "
            << soaked.descriptors_end << " | | |\n"
            << "| Gap minus interval: mean, p99, max | | " << fixed(soaked.drift_mean_us, 1)
            << " µs, " << fixed(soaked.drift_p99_us, 1) << " µs, " << fixed(soaked.drift_max_us, 1)
            << " µs | | |\n";
  if (options.glibc.empty()) {
    std::cout << "\nNote: the glibc static build of heartbeat's sources could not be built "
                 "here; its column is left out.\n";
  }
  return 0;
}

}  // namespace
}  // namespace hbbench

int main(int argc, char** argv) {
  try {
    // parse() runs inside the try as well, so a missing argument prints the usage text and exits
    // with 1, like a failed measurement that throws.
    return hbbench::run(hbbench::parse(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "bench: " << failure.what() << "\n";
    return 1;
  }
}
