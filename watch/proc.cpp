// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace hbtest {
namespace {

// Answers questions about processes by reading /proc as text afresh on each call. Single values
// come from whole files, split either after the command name in stat or by "key:" lines; listings
// walk numbered directory entries. A process can exit between two reads, so lookups turn an absent
// file into an empty result, 0, -1 or '?'.
constexpr long kClockNanosleepSyscall = SYS_clock_nanosleep;

// The fields of /proc/PID/stat after the parenthesised command name, which
// may itself contain spaces.
std::vector<std::string> stat_fields_after_name(pid_t pid) {
  const std::string stat = read_text(proc_path(pid, "stat"));
  // The last ')' is the one that counts, since the name may hold others: "42 (a) b) S 1 42" leaves
  // S, 1, 42 as state, parent and group.
  const auto close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

template <typename Visit>
void for_each_numbered_entry(const std::string& dir, Visit visit) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Accepts a name only if strtol consumed all of it, so "123" is visited while "self" and ".."
    // are passed over.
    if (*end == '\0' && end != entry->d_name) visit(number);
  }
  closedir(listing);
}

}  // namespace

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string proc_path(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

char process_state(pid_t pid) {
  const auto fields = stat_fields_after_name(pid);
  return fields.empty() ? '?' : fields[0][0];
}

long current_syscall(pid_t pid) {
  std::istringstream syscall(read_text(proc_path(pid, "syscall")));
  long number = -1;
  // A failed extraction may overwrite number with 0, a valid call number, so failure returns -1
  // explicitly. The text "running" takes this path.
  return (syscall >> number) ? number : -1;
}

bool asleep_in_clock_nanosleep(pid_t pid) {
  // After a stop and continue the kernel resumes the sleep through
  // restart_syscall, and shows that call instead.
  const long syscall = current_syscall(pid);
  // The state is a second, later read, so both must agree on a sleeping process.
  return (syscall == kClockNanosleepSyscall || syscall == SYS_restart_syscall) &&
         process_state(pid) == 'S';
}

uint64_t signal_set(pid_t pid, const std::string& key) {
  const std::string value = proc_value(proc_path(pid, "status"), key);
  // The mask is hexadecimal without a prefix, hence base 16; stoull skips the tab before it.
  return value.empty() ? 0 : std::stoull(value, nullptr, 16);
}

uint64_t pending_signals(pid_t pid) {
  return signal_set(pid, "SigPnd") | signal_set(pid, "ShdPnd");
}

long voluntary_switches(pid_t pid) {
  return proc_field(proc_path(pid, "status"), "voluntary_ctxt_switches");
}

long cpu_ticks(pid_t pid) {
  // utime and stime are fields 14 and 15 of stat; 12 and 13 after the name.
  const auto fields = stat_fields_after_name(pid);
  // The list starts at stat field 3, so field n sits at index n - 3: 14 and 15 become 11 and 12.
  return fields.size() > 13 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

std::string proc_value(const std::string& path, const std::string& key) {
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) {
    // Matching at position 0 keeps "voluntary_ctxt_switches" from finding the
    // "nonvoluntary_ctxt_switches" line.
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

long proc_field(const std::string& path, const std::string& key) {
  std::istringstream value(proc_value(path, key));
  long number = -1;
  return (value >> number) ? number : -1;
}

int open_descriptors(pid_t pid) {
  int count = 0;
  // For the calling process itself, the count includes the descriptor opendir holds during the
  // walk.
  for_each_numbered_entry(proc_path(pid, "fd"), [&](long) { ++count; });
  return count;
}

std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> processes;
  for_each_numbered_entry("/proc", [&](long number) {
    const auto pid = static_cast<pid_t>(number);
    const auto fields = stat_fields_after_name(pid);
    // A process that exited after being listed yields no fields and is skipped.
    if (fields.size() > 2) {
      processes.push_back({pid, static_cast<pid_t>(std::stol(fields[1])),
                           static_cast<pid_t>(std::stol(fields[2])), fields[0][0]});
    }
  });
  return processes;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  for (const ProcessEntry& entry : all_processes()) {
    if (entry.parent == pid) children.push_back(entry.pid);
  }
  return children;
}

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widening before multiplying keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace hbtest
