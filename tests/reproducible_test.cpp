// SPDX-License-Identifier: MIT
// The release artifacts are reproducible: built again from the same commit in
// a second build folder, under umask 077 and at a later second, they are the
// same bytes as the first ones.
#include <sys/stat.h>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

struct ArtifactCase {
  const char* name;
  const char* path;  // inside a build folder
};

void PrintTo(const ArtifactCase& artifact, std::ostream* out) { *out << artifact.path; }

class Rebuilt : public ::testing::TestWithParam<ArtifactCase> {};

// Where two files first differ, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

TEST_P(Rebuilt, IsTheSameBytes) {
  const std::string first = std::string(HEARTBEAT_BUILD_DIR) + "/" + GetParam().path;
  const std::string second = std::string(HEARTBEAT_REBUILD_DIR) + "/" + GetParam().path;
  struct stat first_stat {};
  struct stat second_stat {};
  ASSERT_EQ(stat(first.c_str(), &first_stat), 0) << first;
  ASSERT_EQ(stat(second.c_str(), &second_stat), 0) << second;
  ASSERT_GT(second_stat.st_mtim.tv_sec, first_stat.st_mtim.tv_sec) << "not built at a later second";

  const std::string first_bytes = read_text(first);
  const std::string second_bytes = read_text(second);
  ASSERT_FALSE(first_bytes.empty());
  EXPECT_TRUE(first_bytes == second_bytes)
      << first << " and " << second << " differ: " << first_difference(first_bytes, second_bytes);
}

INSTANTIATE_TEST_SUITE_P(Artifacts, Rebuilt,
                         ::testing::Values(ArtifactCase{"StrippedBinary", "heartbeat"},
                                           ArtifactCase{"DebianPackage",
                                                        "packages/heartbeat_" HEARTBEAT_VERSION
                                                        "_" HEARTBEAT_ARCHITECTURE ".deb"},
                                           ArtifactCase{"OciArchive", "heartbeat-oci.tar"}),
                         NamedAfterField());

}  // namespace
}  // namespace hbtest
