// SPDX-License-Identifier: MIT
// The Debian package that `cpack -G DEB` builds: its metadata, its files, and
// a binary that runs once unpacked into a scratch root.
#include <algorithm>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

// The version and architecture are part of the file name, so these tests find only a package
// already built in this build directory for the version they were compiled with.
const std::string kPackage =
    std::string(HEARTBEAT_BUILD_DIR) + "/packages/heartbeat_" + HEARTBEAT_VERSION + "_amd64.deb";

// Returns the value just as dpkg-deb prints it, line feed included. A failed run gives a bracketed
// message instead, so that an exact comparison shows the tool's own error.
std::string field(const std::string& name) {
  const RunResult result = run_command({HEARTBEAT_DPKG_DEB, "--field", kPackage, name});
  return result.status == 0 ? result.out : "(dpkg-deb failed: " + result.err + ")";
}

struct FieldCase {
  const char* name;
  const char* value;
};

class DebianField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DebianField, HasTheExpectedValue) { EXPECT_EQ(field(GetParam().name), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Metadata, DebianField,
                         ::testing::Values(FieldCase{"Package", "heartbeat\n"},
                                           FieldCase{"Version", HEARTBEAT_VERSION "\n"},
                                           FieldCase{"Architecture", "amd64\n"},
                                           FieldCase{"Section", "utils\n"}),
                         NamedAfterField());

// The binary is static, so the package needs nothing else installed.
TEST(DebianPackage, DeclaresNoDependencies) {
  const RunResult control = run_command({HEARTBEAT_DPKG_DEB, "--field", kPackage});
  ASSERT_EQ(control.status, 0) << control.err;
  // The leading line feed ties each name to the start of a line, so "Depends:" inside
  // "Pre-Depends:" does not count. The one put before the output lets the first line match too.
  for (const char* relation : {"\nDepends:", "\nPre-Depends:", "\nRecommends:"}) {
    EXPECT_EQ(("\n" + control.out).find(relation), std::string::npos) << control.out;
  }
}

TEST(DebianPackage, HasAMaintainerAndADescription) {
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos) << field("Maintainer");
  EXPECT_GT(field("Description").size(), 80U) << field("Description");
}

TEST(DebianPackage, ListsExactlyTheInstalledFiles) {
  const RunResult listing = run_command({HEARTBEAT_DPKG_DEB, "--contents", kPackage});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> files;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // The path is what follows the last space: a line ending in "00:00 ./usr/bin/heartbeat" gives
    // "./usr/bin/heartbeat". Directories end in a slash and are left out.
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (path.back() != '/') files.push_back(path);
  }
  // Sorting makes the order within the archive irrelevant; the expected list must itself stay
  // sorted.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       "./usr/bin/heartbeat", "./usr/share/doc/heartbeat/README.md",
                       "./usr/share/doc/heartbeat/heartbeat.service",
                       "./usr/share/doc/heartbeat/pod.yaml", "./usr/share/man/man1/heartbeat.1"}));
  // The leading dash marks a regular file, so a directory's "drwxr-xr-x" cannot match.
  EXPECT_NE(listing.out.find("-rwxr-xr-x root/root"), std::string::npos);
}

TEST(DebianPackage, UnpackedIntoAScratchRootItRuns) {
  ScratchDir root;
  // Extracting only unpacks the files: no maintainer scripts run and the system's package database
  // is untouched.
  const RunResult unpack =
      run_command({HEARTBEAT_DPKG_DEB, "--extract", kPackage, root.path().string()});
  ASSERT_EQ(unpack.status, 0) << unpack.err;

  expect_starts_idles_and_ends_on_term(root / "usr/bin/heartbeat");
}

}  // namespace
}  // namespace hbtest
