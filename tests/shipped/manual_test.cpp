// SPDX-License-Identifier: MIT
// The manual page renders without a single warning and has the sections a
// reader looks for, and the calls it lists for a profile that kills or traps
// all but the job's are the job's.

#include <regex>
#include <set>

#include "support/heartbeat.hpp"
#include "support/job_calls.hpp"

namespace hbtest {
namespace {

const std::string kManual = std::string(HEARTBEAT_SOURCE_DIR) + "/man/heartbeat.1";

TEST(Manual, RendersWithoutWarnings) {
  const RunResult render = run_command({HEARTBEAT_GROFF, "-man", "-ww", "-z", kManual});
  EXPECT_EQ(render.status, 0);
  EXPECT_EQ(render.err, "");
}

TEST(Manual, PassesMandocLintWhereInstalled) {
  if (std::string(HEARTBEAT_MANDOC).empty()) GTEST_SKIP() << "mandoc is not installed";
  const RunResult lint = run_command({HEARTBEAT_MANDOC, "-T", "lint", "-W", "warning", kManual});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST(Manual, HeaderNamesTheVersion) {
  const std::string manual = read_text(kManual);
  const std::string header = manual.substr(0, manual.find('\n', manual.find(".TH ")));
  EXPECT_THAT(header, HasSubstr("\"heartbeat " HEARTBEAT_VERSION "\""));
}

// The list of the job's calls: from the sentence that asks a profile to allow
// them to the end of its paragraph, each call a word marked \% (no
// hyphenation) in bold.
std::set<std::string> calls_the_manual_asks_to_allow() {
  const std::string manual = read_text(kManual);
  const size_t start = manual.find("must allow\n");
  if (start == std::string::npos) return {};
  const std::string list = manual.substr(start, manual.find("\n.PP\n", start) - start);
  static const std::regex kCall(R"(\\%([a-z0-9_]+))");
  std::set<std::string> calls;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), kCall);
       it != std::sregex_iterator(); ++it) {
    calls.insert((*it)[1]);
  }
  return calls;
}

// A call the job comes to need is added to support/job_calls.hpp, which the
// hostile-kernel suite allows alone, and to this list, which profile writers
// go by.
TEST(Manual, ListsExactlyTheJobsCallsForAProfile) {
  const std::set<std::string> listed = calls_the_manual_asks_to_allow();
  std::set<std::string> job;
  for (const JobCall& call : kJobCalls) job.insert(call.name);
  for (const std::string& call : job) {
    EXPECT_TRUE(listed.count(call) == 1)
        << "man/heartbeat.1 does not list " << call
        << " among the calls a profile must allow, but tests/support/job_calls.hpp has it";
  }
  for (const std::string& call : listed) {
    EXPECT_TRUE(job.count(call) == 1)
        << "man/heartbeat.1 lists " << call
        << " among the calls a profile must allow, but tests/support/job_calls.hpp does not";
  }
}

class ManualSection : public ::testing::TestWithParam<const char*> {};

TEST_P(ManualSection, IsPresent) {
  EXPECT_THAT(read_text(kManual), HasSubstr(std::string(".SH ") + GetParam() + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Sections, ManualSection,
                         ::testing::Values("NAME", "SYNOPSIS", "DESCRIPTION", "SIGNALS",
                                           "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "COPYRIGHT",
                                           "SEE ALSO"),
                         [](const auto& info) { return case_name_from(info.param); });

}  // namespace
}  // namespace hbtest
