// SPDX-License-Identifier: MIT
// The program's table of its system calls (src/system_calls.hpp) is the one
// source of every list of them: each call src/ makes, by its number or
// through a C library function, has its row; the manual lists the table's
// calls phase by phase; and the shipped seccomp profile allows exactly the
// job's calls and those the container runtimes make before the exec (the
// unit's filter is held to the profile by service_test). Each failure names
// the file and line, or the row, that disagrees.
#include "src/system_calls.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/shipped_profile.hpp"

namespace hbtest {
namespace {

using heartbeat::kSystemCalls;
using heartbeat::SystemCall;

const std::string kSourceDir = HEARTBEAT_SOURCE_DIR;
const std::string kManual = kSourceDir + "/man/heartbeat.1";
const std::string kTable = "src/system_calls.hpp";

bool has_row(const std::string& name) {
  for (const SystemCall& call : kSystemCalls) {
    if (name == call.name) return true;
  }
  return false;
}

// musl names the original time calls of a 32-bit architecture with a 64-bit
// time_t with 32 at the end; the kernel, the manual and profiles do not.
std::string kernel_name(std::string name) {
  for (const std::string suffix : {"_time32", "32"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

TEST(SystemCalls, EachCallByNumberInTheSourcesHasItsRow) {
  static const std::regex kCallNumber(R"(\bSYS_([a-z0-9_]+))");
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/src")) {
    const std::string file = "src/" + entry.path().filename().string();
    if (file == kTable) continue;
    std::ifstream source(entry.path());
    int number = 0;
    for (std::string line; std::getline(source, line);) {
      ++number;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), kCallNumber);
           it != std::sregex_iterator(); ++it) {
        const std::string name = kernel_name((*it)[1]);
        EXPECT_TRUE(has_row(name)) << file << ":" << number << ": makes " << name << ", which "
                                   << kTable << " has no row for";
      }
    }
  }
}

// The symbols of the program's objects, undefined (`nm -u`) or defined.
std::set<std::string> symbols_of_the_program(bool undefined) {
  std::vector<std::string> command = {HEARTBEAT_NM, "--format=just-symbols",
                                      undefined ? "--undefined-only" : "--defined-only"};
  std::istringstream objects(HEARTBEAT_PROGRAM_OBJECTS);
  for (std::string object; std::getline(objects, object, ':');) command.push_back(object);
  const RunResult nm = run_command(command);
  EXPECT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> symbols;
  std::istringstream lines(nm.out);
  for (std::string symbol; std::getline(lines, symbol);) {
    if (!symbol.empty()) symbols.insert(symbol);
  }
  return symbols;
}

// The C library functions the program uses that make no system call: the
// ones that go by number (syscall), read what the kernel handed over at
// start-up or the thread's own memory, or fill in a set.
const std::set<std::string> kMakeNoCall = {
    "syscall",   "getauxval",        "gettid",           "sigemptyset",
    "sigaddset", "__errno_location", "__stack_chk_fail", "_GLOBAL_OFFSET_TABLE_"};

TEST(SystemCalls, EachCFunctionThatMakesACallHasItsRow) {
  const std::set<std::string> defined = symbols_of_the_program(false);
  std::set<std::string> through;
  for (const SystemCall& call : kSystemCalls) {
    if (call.through != nullptr) through.insert(call.through);
  }
  std::set<std::string> used;
  for (const std::string& symbol : symbols_of_the_program(true)) {
    if (defined.count(symbol) != 0 || kMakeNoCall.count(symbol) != 0) continue;
    used.insert(symbol);
    EXPECT_EQ(through.count(symbol), 1U)
        << "the program calls the C library's " << symbol << ", which no row of " << kTable
        << " is made through (and it is not among the functions that make no call)";
  }
  for (const std::string& function : through) {
    EXPECT_EQ(used.count(function), 1U) << "a row of " << kTable << " is made through " << function
                                        << ", which the program no longer calls";
  }
}

// The manual's list of one phase: from its heading line to the next
// paragraph or list item, each call a word marked \% (no hyphenation), with
// the line it is on.
std::map<std::string, int> calls_the_manual_lists(const std::string& heading) {
  std::ifstream manual(kManual);
  static const std::regex kCall(R"(\\%([a-z0-9_]+))");
  std::map<std::string, int> calls;
  bool in_list = false;
  int number = 0;
  for (std::string line; std::getline(manual, line);) {
    ++number;
    if (!in_list) {
      in_list = line == heading;
      continue;
    }
    if (line == ".TP" || line == ".PP") break;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kCall);
         it != std::sregex_iterator(); ++it) {
      calls.emplace((*it)[1], number);
    }
  }
  return calls;
}

struct PhaseCase {
  const char* name;
  unsigned phase;
  const char* heading;  // the manual's line that heads its list
};
void PrintTo(const PhaseCase& param, std::ostream* out) { *out << param.name; }

class ManualPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(ManualPhase, ListsTheTablesCalls) {
  const PhaseCase& param = GetParam();
  const std::map<std::string, int> listed = calls_the_manual_lists(param.heading);
  ASSERT_FALSE(listed.empty()) << "man/heartbeat.1 has no list headed \"" << param.heading << "\"";
  std::set<std::string> expected;
  for (const SystemCall& call : kSystemCalls) {
    if ((call.phases & param.phase) != 0 && call.variant_of == nullptr) expected.insert(call.name);
  }
  for (const std::string& call : expected) {
    EXPECT_EQ(listed.count(call), 1U) << "man/heartbeat.1: the list headed \"" << param.heading
                                      << "\" (line " << listed.begin()->second << ") does not name "
                                      << call << ", which " << kTable << " has in this phase";
  }
  for (const auto& [call, line] : listed) {
    EXPECT_EQ(expected.count(call), 1U)
        << "man/heartbeat.1:" << line << ": names " << call << " in the list headed \""
        << param.heading << "\", but " << kTable << " does not have it in this phase";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ManualPhase,
    ::testing::Values(
        PhaseCase{"start_up", heartbeat::kStartUp, "Start\\-up"},
        PhaseCase{"each_line_and_pause", heartbeat::kEachLineAndPause, "Each line and pause"},
        PhaseCase{"full_output", heartbeat::kFullOutput, "Full standard output"},
        PhaseCase{"broken_pipe", heartbeat::kBrokenPipe, "Broken pipe"},
        PhaseCase{"report", heartbeat::kReport, "Report"},
        PhaseCase{"ending", heartbeat::kEnding, "Ending"},
        PhaseCase{"only_after_a_failure", heartbeat::kOnlyAfterAFailure, "Only a failure leads to"},
        PhaseCase{"start_up_of_a_privileged_exec", heartbeat::kStartUpOfAPrivilegedExec,
                  "Start\\-up of an exec that gains privileges"}),
    NamedAfterField{});

// What the container runtimes call in the process after they have set its
// seccomp filter and before the exec: they close and list descriptors, open
// the binary, and take their own locks.
const std::set<std::string> kRuntimeCalls = {"close", "close_range",  "fstatfs",    "fstatfs64",
                                             "futex", "futex_time64", "getdents64", "openat"};

TEST(SystemCalls, TheProfileAllowsTheJobsCallsAndTheRuntimesAlone) {
  std::set<std::string> expected = kRuntimeCalls;
  for (const SystemCall& call : kSystemCalls) {
    if ((call.phases & heartbeat::kTheJob) != 0) expected.insert(call.name);
  }
  const std::set<std::string> allowed = calls_the_shipped_profile_allows();
  for (const std::string& call : expected) {
    EXPECT_EQ(allowed.count(call), 1U)
        << "packaging/seccomp.json does not allow " << call << ", a call of the job in " << kTable
        << " or of the runtimes";
  }
  for (const std::string& call : allowed) {
    EXPECT_EQ(expected.count(call), 1U)
        << "packaging/seccomp.json allows " << call << ", which is neither a call of the job in "
        << kTable << " nor one of the runtimes'";
  }
}

}  // namespace
}  // namespace hbtest
