// SPDX-License-Identifier: MIT
// Measures heartbeat's footprint and start-up beside what users would run
// instead, and prints one table. Run through bench/run, which builds it.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "figures.hpp"

namespace hbbench {
namespace {

constexpr int kSpawnRounds = 400;
constexpr int kIdleSeconds = 10;
constexpr int kFleetSize = 1000;
constexpr int kFleetRounds = 3;
constexpr long kSoakLines = 20000;
constexpr double kSoakIntervalUs = 1000;

struct Options {
  std::string heartbeat;
  std::string glibc;  // empty: that build was not possible
  std::string soak;
  std::string strace;
  std::string dash = "/usr/bin/dash";
  std::string sleep = "/usr/bin/sleep";
};

Options parse(int argc, char** argv) {
  Options options;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string key = argv[index];
    const std::string value = argv[index + 1];
    if (key == "--heartbeat") options.heartbeat = value;
    if (key == "--glibc") options.glibc = value;
    if (key == "--soak") options.soak = value;
    if (key == "--strace") options.strace = value;
  }
  return options;
}

std::string fixed(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

void row(const std::string& figure, const std::vector<std::string>& cells,
         const std::string& target = "", const std::string& met = "") {
  std::cout << "| " << figure;
  for (const auto& cell : cells) std::cout << " | " << cell;
  std::cout << " | " << target << " | " << met << " |\n";
}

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

int run(const Options& options) {
  const Command heartbeat{"heartbeat (musl)", {options.heartbeat}, true, 1};
  const Command dash{"dash one-liner",
                     {options.dash, "-c", "echo start; while :; do sleep 3600; echo alive; done"},
                     true,
                     2};
  const Command sleeper{"sleep infinity", {options.sleep, "infinity"}, false, 1};
  std::optional<Command> glibc;
  if (!options.glibc.empty()) glibc = Command{"heartbeat (glibc static)", {options.glibc}, true, 1};

  // Columns: heartbeat, glibc build (if any), dash, sleep.
  std::vector<Command> timed{heartbeat};
  if (glibc) timed.push_back(*glibc);
  timed.push_back(dash);
  std::vector<Command> all = timed;
  all.push_back(sleeper);
  const auto none = [](size_t) { return std::string("–"); };

  std::cerr << "measuring binaries and idle memory...\n";
  std::vector<std::string> size_cells;
  std::vector<std::string> static_cells;
  std::vector<MemoryFigure> memory;
  for (const auto& command : all) {
    BinaryFigure binary = binary_figure(command.argv[0]);
    if (&command == &all[timed.size() - 1]) {
      // The one-liner runs dash and sleep: both binaries count.
      const BinaryFigure sleep_binary = binary_figure(options.sleep);
      binary.stripped_bytes += sleep_binary.stripped_bytes;
      binary.is_static = binary.is_static && sleep_binary.is_static;
    }
    size_cells.push_back(std::to_string(binary.stripped_bytes) + " B (" +
                         fixed(binary.stripped_bytes / 1024.0, 1) + " KiB)");
    static_cells.push_back(binary.is_static ? "yes" : "no");
    memory.push_back(idle_memory(command));
  }

  std::cerr << "timing " << kSpawnRounds << " spawns of each...\n";
  const auto spawn = spawn_to_start_line(timed, kSpawnRounds);
  std::cerr << "watching " << kIdleSeconds << " s of idling...\n";
  const auto wakes = idle_wakeups(timed, kIdleSeconds);
  std::cerr << "counting system calls to the first sleep...\n";
  std::vector<SyscallFigure> syscalls;
  for (const auto& command : timed)
    syscalls.push_back(syscalls_to_first_sleep(command, options.strace));
  std::cerr << "starting " << kFleetSize << " instances at once, " << kFleetRounds
            << " rounds each...\n";
  std::vector<double> fleet;
  for (const auto& command : all)
    fleet.push_back(fleet_kib_per_instance(command, kFleetSize, kFleetRounds));
  std::cerr << "soaking " << kSoakLines << " lines at 1 ms...\n";
  const SoakFigure soaked = soak(options.soak, kSoakLines, kSoakIntervalUs);

  const double dash_median = spawn.back().median_us;
  const BinaryFigure shipped = binary_figure(options.heartbeat);

  std::cout << "\nheartbeat benchmark: " << machine_line() << "\n\n";
  std::cout << "| Figure";
  for (const auto& command : all) std::cout << " | " << command.name;
  std::cout << " | Target | heartbeat |\n|---";
  for (size_t column = 0; column < all.size() + 2; ++column) std::cout << "|---";
  std::cout << "|\n";

  row("Stripped size", size_cells, "≤ 24 KiB, static",
      verdict(shipped.stripped_bytes <= 24 * 1024 && shipped.is_static));
  row("Static (no interpreter, no NEEDED)", static_cells);
  std::vector<std::string> cells;
  for (const auto& figure : memory) cells.push_back(std::to_string(figure.anonymous_kib) + " KiB");
  row("Idle Anonymous", cells, "≤ 20 KiB", verdict(memory[0].anonymous_kib <= 20));
  cells.clear();
  for (const auto& figure : memory) cells.push_back(std::to_string(figure.rss_kib) + " KiB");
  row("Idle Rss", cells);
  cells.clear();
  for (const auto& figure : memory) cells.push_back(std::to_string(figure.pte_kib) + " KiB");
  row("VmPTE", cells);
  cells.clear();
  for (const auto& figure : spawn) cells.push_back(fixed(figure.median_us) + " µs");
  cells.push_back(none(0));
  row("Spawn to start line, median", cells, "≤ 0.40 × dash",
      verdict(spawn[0].median_us <= 0.40 * dash_median));
  cells.clear();
  for (const auto& figure : spawn) cells.push_back(fixed(figure.p90_us) + " µs");
  cells.push_back(none(0));
  row("Spawn to start line, p90", cells);
  cells.clear();
  for (const auto& figure : spawn) cells.push_back(fixed(figure.median_us / dash_median, 2) + " ×");
  cells.push_back(none(0));
  row("Median, relative to dash", cells);
  cells.clear();
  for (const auto& figure : wakes) {
    cells.push_back(std::to_string(figure.context_switches) + ", " +
                    std::to_string(figure.threads) + " thread(s)");
  }
  cells.push_back(none(0));
  row("Context switches in 10 s idle", cells, "0, with 1 thread",
      verdict(wakes[0].context_switches == 0 && wakes[0].threads == 1));
  cells.clear();
  for (const auto& figure : syscalls) cells.push_back(std::to_string(figure.total));
  cells.push_back(none(0));
  row("System calls, exec to first sleep", cells);
  cells.clear();
  for (double kib : fleet) cells.push_back(fixed(kib, 1) + " KiB");
  row("MemAvailable drop per instance, 1000 at once (median of 3, noisy)", cells);

  std::cout << "\nSystem calls from exec to the first sleep (strace -c -f):\n";
  for (size_t which = 0; which < timed.size(); ++which) {
    std::cout << "- " << timed[which].name << ": " << syscalls[which].total << " — "
              << syscalls[which].named << "\n";
  }

  const bool soak_whole = soaked.lines_whole == soaked.lines_expected;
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
            << "| Rss | " << soaked.memory_start.rss_kib << " KiB | " << soaked.memory_end.rss_kib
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
    return hbbench::run(hbbench::parse(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "bench: " << failure.what() << "\n";
    return 1;
  }
}
