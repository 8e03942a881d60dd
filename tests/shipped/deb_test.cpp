// SPDX-License-Identifier: MIT
// The Debian package that `cpack -G DEB` builds: its metadata, its files, its
// licence terms, lintian's verdict, and a binary that runs once unpacked into
// a scratch root.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kPackage = std::string(HEARTBEAT_BUILD_DIR) + "/packages/heartbeat_" +
                             HEARTBEAT_VERSION + "_" + HEARTBEAT_ARCHITECTURE + ".deb";

std::string field(const std::string& name) {
  const RunResult result = run_command({HEARTBEAT_DPKG_DEB, "--field", kPackage, name});
  return result.status == 0 ? result.out : "(dpkg-deb failed: " + result.err + ")";
}

struct FieldCase {
  const char* name;
  const char* value;
  // A field whose wording is free is checked only for a part it must hold.
  bool exact = true;
};
void PrintTo(const FieldCase& param, std::ostream* out) { *out << param.name; }

class DebianField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DebianField, HasTheExpectedValue) {
  const std::string value = field(GetParam().name);
  if (GetParam().exact) {
    EXPECT_EQ(value, GetParam().value);
  } else {
    EXPECT_THAT(value, HasSubstr(GetParam().value));
  }
}

INSTANTIATE_TEST_SUITE_P(Metadata, DebianField,
                         ::testing::Values(FieldCase{"Package", "heartbeat\n"},
                                           FieldCase{"Version", HEARTBEAT_VERSION "\n"},
                                           FieldCase{"Architecture", "amd64\n"},
                                           FieldCase{"Section", "utils\n"},
                                           FieldCase{"Maintainer",
                                                     "The heartbeat developers "
                                                     "<heartbeat-devel@example.org>\n"},
                                           // A synopsis and, below it, a longer description.
                                           FieldCase{"Description", "\n ", false}),
                         NamedAfterField());

// The binary is static, so the package needs nothing else installed.
TEST(DebianPackage, DeclaresNoDependencies) {
  const RunResult control = run_command({HEARTBEAT_DPKG_DEB, "--field", kPackage});
  ASSERT_EQ(control.status, 0) << control.err;
  for (const char* relation : {"\nDepends:", "\nPre-Depends:", "\nRecommends:"}) {
    EXPECT_THAT(("\n" + control.out), Not(HasSubstr(relation))) << control.out;
  }
}

TEST(DebianPackage, ListsExactlyTheInstalledFiles) {
  const RunResult listing = run_command({HEARTBEAT_DPKG_DEB, "--contents", kPackage});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> files;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (path.back() != '/') files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(
      files,
      (std::vector<std::string>{
          "./usr/bin/heartbeat", "./usr/share/doc/heartbeat/README.md",
          "./usr/share/doc/heartbeat/changelog.gz", "./usr/share/doc/heartbeat/compose.yaml",
          "./usr/share/doc/heartbeat/copyright", "./usr/share/doc/heartbeat/docs/containers.md",
          "./usr/share/doc/heartbeat/docs/performance.md",
          "./usr/share/doc/heartbeat/docs/release.md", "./usr/share/doc/heartbeat/docs/testing.md",
          "./usr/share/doc/heartbeat/heartbeat.service", "./usr/share/doc/heartbeat/pod.yaml",
          "./usr/share/doc/heartbeat/sbom.cdx.json", "./usr/share/heartbeat/seccomp.json",
          "./usr/share/lintian/overrides/heartbeat", "./usr/share/man/man1/heartbeat.1.gz"}));
  EXPECT_THAT(listing.out, HasSubstr("-rwxr-xr-x root/root"));
}

// Errors and warnings; the one override (the binary is static on purpose)
// says why in the package's own override file.
TEST(DebianPackage, LintianReportsNothing) {
  const RunResult lint =
      run_command({HEARTBEAT_LINTIAN, "--allow-root", "--fail-on", "error,warning", kPackage},
                  Duration{100000});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "");
}

// The MIT licence text as a DEP-5 copyright file holds it: each line indented
// by one space, an empty line written as " .".
std::string as_copyright_text(const std::string& license) {
  std::istringstream lines(license.substr(license.find("Permission")));
  std::string text;
  for (std::string line; std::getline(lines, line);)
    text += line.empty() ? " .\n" : " " + line + "\n";
  return text;
}

// The binary holds musl too, so the copyright file carries both notices.
TEST(DebianPackage, CopyrightFileGivesHeartbeatsAndMuslsTermsInDep5) {
  ScratchDir root;
  ASSERT_EQ(run_command({HEARTBEAT_DPKG_DEB, "--extract", kPackage, root.path().string()}).status,
            0);
  const std::string copyright = read_text(root / "usr/share/doc/heartbeat/copyright");

  EXPECT_THAT(
      copyright,
      StartsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
      << copyright;
  EXPECT_THAT(copyright, HasSubstr("Files: usr/bin/heartbeat\n"
                                   "Copyright: 2026 The heartbeat developers\n"
                                   "           2005-2020 Rich Felker, et al. (musl)\n"
                                   "License: MIT\n"));
  EXPECT_THAT(copyright, HasSubstr("\nLicense: MIT\n" +
                                   as_copyright_text(read_text(HEARTBEAT_SOURCE_DIR "/LICENSE"))));
}

TEST(DebianPackage, UnpackedIntoAScratchRootItRuns) {
  ScratchDir root;
  const RunResult unpack =
      run_command({HEARTBEAT_DPKG_DEB, "--extract", kPackage, root.path().string()});
  ASSERT_EQ(unpack.status, 0) << unpack.err;

  expect_starts_idles_and_ends_on_term(root / "usr/bin/heartbeat");
}

}  // namespace
}  // namespace hbtest
