// SPDX-License-Identifier: MIT
// What the running process leaves as it found it and what it protects, read
// from /proc the way an outsider would see it.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "support/ending_signals.hpp"
#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

// Outside PID 1 the ending signals act by their default action: only a
// signal that is fatal as it stands wakes a write stuck in a killable wait.
TEST(Hardening, EndingSignalsAreNotCaughtOutsidePid1) {
  Child child = Child::launch(shipped());
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  const uint64_t caught = signal_set(child.pid(), "SigCgt");
  const uint64_t ignored = signal_set(child.pid(), "SigIgn");
  for (const int signo : ending_signals()) {
    EXPECT_EQ(caught & signal_bit(signo), 0U) << signal_name(signo) << " has a handler";
    EXPECT_EQ(ignored & signal_bit(signo), 0U) << signal_name(signo) << " is ignored";
  }
  expect_quiet_end_by_term(child);
}

// The signals the C libraries reserve keep the mask they were launched with.
struct ReservedCase {
  const char* name;
  std::vector<int> blocked_at_launch;
};
void PrintTo(const ReservedCase& param, std::ostream* out) { *out << param.name; }

class ReservedSignals : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedSignals, KeepTheInheritedMask) {
  std::string blocked;
  uint64_t expected = 0;
  for (const int signo : GetParam().blocked_at_launch) {
    if (!blocked.empty()) blocked += ',';
    blocked += std::to_string(signo);
    expected |= signal_bit(signo);
  }
  LaunchOptions options = launching(HEARTBEAT_HOSTILE_LAUNCH);
  if (!blocked.empty()) options.args = {"--block", blocked};
  options.args.insert(options.args.end(), {"--", HEARTBEAT_BINARY});
  Child child = Child::launch(options);
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));
  const uint64_t reserved = signal_bit(32) | signal_bit(33) | signal_bit(34);
  EXPECT_EQ(signal_set(child.pid(), "SigBlk") & reserved, expected);
  expect_quiet_end_by_term(child);
}

INSTANTIATE_TEST_SUITE_P(Launched, ReservedSignals,
                         ::testing::Values(ReservedCase{"none_blocked", {}},
                                           ReservedCase{"all_three_blocked", {32, 33, 34}},
                                           ReservedCase{"only_34_blocked", {34}}),
                         NamedAfterField{});

struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// The program's GNU_RELRO range, as whole pages, from its program headers.
AddressRange relro_pages_of(const std::string& binary) {
  const RunResult headers = run_command({HEARTBEAT_READELF, "-lW", binary});
  const std::regex relro(
      R"(GNU_RELRO\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x([0-9a-f]+))");
  std::smatch match;
  if (!std::regex_search(headers.out, match, relro)) return {};
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = std::stoull(match[1], nullptr, 16);
  const uintptr_t end = begin + std::stoull(match[2], nullptr, 16);
  return {begin & ~(page - 1), end & ~(page - 1)};
}

// The permissions /proc/PID/maps shows for the mapping holding `address`.
std::string permissions_at(pid_t pid, uintptr_t address) {
  std::istringstream maps(read_text(proc_path(pid, "maps")));
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    fields >> range >> permissions;
    const size_t dash = range.find('-');
    if (std::stoull(range.substr(0, dash), nullptr, 16) <= address &&
        address < std::stoull(range.substr(dash + 1), nullptr, 16)) {
      return permissions;
    }
  }
  return "unmapped";
}

TEST(Hardening, RelocationReadOnlyRangeIsReadOnlyAtRunTime) {
  const AddressRange relro = relro_pages_of(HEARTBEAT_BINARY);
  ASSERT_LT(relro.begin, relro.end) << "no whole page of GNU_RELRO in " << HEARTBEAT_BINARY;
  Child child = Child::launch(shipped());
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  EXPECT_EQ(permissions_at(child.pid(), relro.begin), "r--p");
  EXPECT_EQ(permissions_at(child.pid(), relro.end - 1), "r--p");
  expect_quiet_end_by_term(child);
}

}  // namespace
}  // namespace hbtest
