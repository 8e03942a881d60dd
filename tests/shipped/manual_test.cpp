// SPDX-License-Identifier: MIT
// The manual page renders without a single warning and has the sections a
// reader looks for. Its lists of calls are held to the program's table by
// system_calls_test.

#include <time.h>

#include <regex>
#include <set>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

const std::string kManual = std::string(HEARTBEAT_SOURCE_DIR) + "/man/heartbeat.1";

TEST(Manual, RendersWithoutWarnings) {
  // -z drops the formatted page, so what groff still writes is its diagnostics, with -ww turning
  // on every warning.
  const RunResult render = run_command({HEARTBEAT_GROFF, "-man", "-ww", "-z", kManual});
  EXPECT_EQ(render.status, 0);
  // groff can warn and still exit with 0, so the status alone would let a warning through.
  EXPECT_EQ(render.err, "");
}

TEST(Manual, PassesMandocLintWhereInstalled) {
  if (std::string(HEARTBEAT_MANDOC).empty()) GTEST_SKIP() << "mandoc is not installed";
  const RunResult lint = run_command({HEARTBEAT_MANDOC, "-T", "lint", "-W", "warning", kManual});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST(Manual, HeaderNamesTheVersion) {
  const std::string manual = read_text(kManual);
  // Everything up to the end of the .TH line, including any comment lines above it; without a .TH
  // both finds give npos and this is the whole page.
  const std::string header = manual.substr(0, manual.find('\n', manual.find(".TH ")));
  EXPECT_THAT(header, HasSubstr("\"heartbeat " HEARTBEAT_VERSION "\""));
}

// The manual is dated as the release it documents: the newest entry of
// packaging/deb/changelog, which release step 1 writes.
TEST(Manual, HeaderIsDatedAsTheNewestChangelogEntry) {
  const std::string changelog =
      read_text(std::string(HEARTBEAT_SOURCE_DIR) + "/packaging/deb/changelog");
  std::smatch signed_off;
  ASSERT_TRUE(std::regex_search(changelog, signed_off,
                                std::regex(R"(\n -- .*>  \w{3}, (\d{1,2} \w{3} \d{4}) )")))
      << "packaging/deb/changelog: no signed-off line in its newest entry";
  tm date{};
  ASSERT_NE(strptime(signed_off[1].str().c_str(), "%d %b %Y", &date), nullptr);
  char iso[sizeof "2026-12-15"];
  ASSERT_GT(strftime(iso, sizeof iso, "%Y-%m-%d", &date), 0U);
  const std::string manual = read_text(kManual);
  const std::string header = manual.substr(0, manual.find('\n', manual.find(".TH ")));
  EXPECT_THAT(header, HasSubstr(std::string(" 1 ") + iso + " "))
      << "man/heartbeat.1:2: the .TH date is not " << iso
      << ", the date of the newest entry of packaging/deb/changelog";
}

class ManualSection : public ::testing::TestWithParam<const char*> {};

TEST_P(ManualSection, IsPresent) {
  // The closing newline makes the heading match to its end: ".SH NAMES" does not pass for NAME.
  EXPECT_THAT(read_text(kManual), HasSubstr(std::string(".SH ") + GetParam() + "\n"));
}

// GoogleTest takes only letters, digits and underscores in case names, so "EXIT STATUS" cannot be
// used as it stands.
INSTANTIATE_TEST_SUITE_P(Sections, ManualSection,
                         ::testing::Values("NAME", "SYNOPSIS", "DESCRIPTION", "SIGNALS",
                                           "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "COPYRIGHT",
                                           "SEE ALSO"),
                         [](const auto& info) { return case_name_from(info.param); });

}  // namespace
}  // namespace hbtest
