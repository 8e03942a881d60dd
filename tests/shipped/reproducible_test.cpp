// SPDX-License-Identifier: MIT
// The release artifacts are reproducible: built again from the same commit in
// a second build folder, under umask 077 and at a later second, they are the
// same bytes as the first ones.
#include "support/heartbeat.hpp"
#include "support/rebuild.hpp"

namespace hbtest {
namespace {

struct ArtifactCase {
  const char* name;
  const char* path;  // inside a build folder
};

void PrintTo(const ArtifactCase& artifact, std::ostream* out) { *out << artifact.path; }

class Rebuilt : public ::testing::TestWithParam<ArtifactCase> {};

TEST_P(Rebuilt, IsTheSameBytes) {
  EXPECT_TRUE(
      rebuilt_to_the_same_bytes(std::string(HEARTBEAT_BUILD_DIR) + "/" + GetParam().path,
                                std::string(HEARTBEAT_REBUILD_DIR) + "/" + GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Artifacts, Rebuilt,
    ::testing::Values(ArtifactCase{"StrippedBinary", "heartbeat"},
                      ArtifactCase{"DebianPackage", "packages/heartbeat_" HEARTBEAT_VERSION
                                                    "_" HEARTBEAT_ARCHITECTURE ".deb"},
                      ArtifactCase{"OciArchive", "heartbeat-oci.tar"},
                      ArtifactCase{"ImageSbom", "heartbeat.cdx.json"},
                      ArtifactCase{"SeccompProfile", "heartbeat-seccomp.json"}),
    NamedAfterField());

}  // namespace
}  // namespace hbtest
