/*
 * Reads the state of other processes from the kernel's text files under /proc, afresh on each
 * query, so an answer may be stale by the time it is used. State, parent and CPU time are picked
 * from stat by position, signal masks and switch counts from status by key. A process that has
 * gone reads as empty text, which becomes a fallback value and not an error.
 */
#include "proc.hpp"

#include <dirent.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace hbtest {
namespace {

constexpr long kClockNanosleepSyscall = 230;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// The fields of /proc/PID/stat after the parenthesised command name, which
// may itself contain spaces.
std::vector<std::string> stat_fields_after_name(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis ends the name, as the name may hold one too: "7 (a) b) S 1" leaves S and
  // 1.
  const auto close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string status_value(pid_t pid, const std::string& key) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // Matching at the start of the line keeps voluntary_ctxt_switches from finding
    // nonvoluntary_ctxt_switches.
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

char process_state(pid_t pid) {
  const auto fields = stat_fields_after_name(pid);
  return fields.empty() ? '?' : fields[0][0];
}

bool in_pause(pid_t pid) {
  std::istringstream syscall(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  // A running process shows a word in place of the number, so the extraction fails; a stopped one
  // can still show the call, hence the check of the state.
  return (syscall >> number) && number == kClockNanosleepSyscall && process_state(pid) == 'S';
}

uint64_t pending_signals(pid_t pid) {
  const auto mask = [pid](const std::string& key) -> uint64_t {
    const std::string value = status_value(pid, key);
    return value.empty() ? 0 : std::stoull(value, nullptr, 16);
  };
  return mask("SigPnd") | mask("ShdPnd");
}

long voluntary_switches(pid_t pid) {
  const std::string value = status_value(pid, "voluntary_ctxt_switches");
  return value.empty() ? -1 : std::stol(value);
}

long cpu_ticks(pid_t pid) {
  // utime and stime are fields 14 and 15 of stat; 12 and 13 after the name.
  const auto fields = stat_fields_after_name(pid);
  // Index 0 is field 3, the state, so field 14 is index 11.
  return fields.size() > 13 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long candidate = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || candidate <= 0) continue;
    const auto fields = stat_fields_after_name(static_cast<pid_t>(candidate));
    // Index 1 is the parent's pid. A process that ended since readdir has no fields and is
    // skipped.
    if (fields.size() > 1 && std::stol(fields[1]) == pid) {
      children.push_back(static_cast<pid_t>(candidate));
    }
  }
  closedir(proc);
  return children;
}

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace hbtest
