// SPDX-License-Identifier: MIT
// What the repository says of itself agrees with the build: every file that
// names the release names the project's version, and CI runs the README's
// test command word for word.

#include <gmock/gmock.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

using ::testing::HasSubstr;

std::string source_file(const std::string& path) {
  return read_text(std::string(HEARTBEAT_SOURCE_DIR) + "/" + path);
}

std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

struct VersionCase {
  const char* name;
  const char* path;
  std::string expected;  // the text that names the version in that file
};

class VersionIsTheProjects : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionIsTheProjects, Named) {
  EXPECT_THAT(source_file(GetParam().path), HasSubstr(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VersionIsTheProjects,
    ::testing::Values(
        VersionCase{"changelog", "packaging/deb/changelog", "heartbeat (" HEARTBEAT_VERSION ") "},
        VersionCase{"manual_header", "man/heartbeat.1", "\"heartbeat " HEARTBEAT_VERSION "\""},
        VersionCase{"manual_copyright", "man/heartbeat.1", "\n" HEARTBEAT_VERSION ", which is"},
        VersionCase{"pod_example", "examples/pod.yaml", "image: heartbeat:" HEARTBEAT_VERSION "\n"},
        VersionCase{"overprovisioning_example", "examples/overprovisioning.yaml",
                    "image: heartbeat:" HEARTBEAT_VERSION "\n"},
        VersionCase{"readme", "README.md", "This is heartbeat " HEARTBEAT_VERSION ","}),
    [](const auto& info) { return std::string(info.param.name); });

// The newest changelog entry is the release the build makes; an older one
// further down may name any version.
TEST(Changelog, NewestEntryIsThisVersion) {
  EXPECT_EQ(first_line_of(source_file("packaging/deb/changelog")),
            "heartbeat (" HEARTBEAT_VERSION ") unstable; urgency=medium");
}

std::string last_line_of(const std::string& text) {
  const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(Readme, TestCommandIsWhatCiRuns) {
  const std::string command = last_line_of(source_file(".ci/run"));
  EXPECT_THAT(source_file("README.md"), HasSubstr("```sh\n" + command + "\n```\n"));
}

}  // namespace
}  // namespace hbtest
