// SPDX-License-Identifier: MIT
// The bill of materials each release artifact carries: CycloneDX 1.5 JSON
// that the published schema accepts, naming heartbeat (version, licence, the
// commit it is built from) and the musl linked into it (the version of
// Debian's package it came from, licence, package URL).
#include <unistd.h>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kBuild = HEARTBEAT_BUILD_DIR;
const std::string kPackage =
    kBuild + "/packages/heartbeat_" HEARTBEAT_VERSION "_" HEARTBEAT_ARCHITECTURE ".deb";
const std::string kArchive = kBuild + "/heartbeat-oci.tar";
constexpr char kPath[] = "usr/share/doc/heartbeat/sbom.cdx.json";

// Unpacks the artifact's files into `root`.
struct SbomCase {
  const char* name;
  std::vector<std::vector<std::string>> (*unpack)(const ScratchDir& dir);
};

std::vector<std::vector<std::string>> unpack_package(const ScratchDir& dir) {
  return {{HEARTBEAT_DPKG_DEB, "-x", kPackage, dir / "root"}};
}

std::vector<std::vector<std::string>> unpack_image(const ScratchDir& dir) {
  return {
      {HEARTBEAT_SKOPEO, "copy", "--quiet",
       "oci-archive:" + kArchive + ":docker.io/library/heartbeat:" HEARTBEAT_VERSION,
       "oci:" + dir / "layout:hb"},
      {HEARTBEAT_UMOCI, "raw", "unpack", "--rootless", "--image", dir / "layout:hb", dir / "root"}};
}

constexpr SbomCase kArtifacts[] = {
    {"DebianPackage", unpack_package},
    {"Image", unpack_image},
};

void PrintTo(const SbomCase& artifact, std::ostream* out) { *out << artifact.name; }

class BillOfMaterials : public ::testing::TestWithParam<SbomCase> {
 protected:
  void SetUp() override {
    for (const auto& command : GetParam().unpack(dir_)) {
      const RunResult step = run_command(command, Duration{30000});
      ASSERT_EQ(step.status, 0) << command.front() << ": " << step.err;
    }
    sbom_ = dir_ / "root/" + kPath;
  }

  ScratchDir dir_;
  std::string sbom_;
};

TEST_P(BillOfMaterials, PassesTheCycloneDx15Schema) {
  const RunResult check =
      run_command({HEARTBEAT_NODE, HEARTBEAT_SBOM_CHECK, sbom_}, Duration{30000});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");
}

TEST_P(BillOfMaterials, NamesHeartbeatAndTheMuslLinkedIn) {
  // The commit packaging/release-stamp.sh names: the last one, unless that
  // one only pinned digests in the documents.
  const std::string revision = run_command({HEARTBEAT_SOURCE_DIR "/packaging/release-stamp.sh",
                                            HEARTBEAT_SOURCE_DIR, "revision"})
                                   .out;
  const std::string musl = run_command({HEARTBEAT_DPKG_QUERY, "--show", "--showformat=${Version}",
                                        std::string("musl-dev:") + HEARTBEAT_ARCHITECTURE})
                               .out;
  ASSERT_FALSE(musl.empty());
  const RunResult named = run_command(
      {HEARTBEAT_JQ, "-r",
       ".metadata.component | .name, .version, .licenses[].license.id, .pedigree.commits[].uid",
       sbom_});
  EXPECT_EQ(named.out, "heartbeat\n" HEARTBEAT_VERSION "\nMIT\n" + revision);
  const RunResult linked =
      run_command({HEARTBEAT_JQ, "-r",
                   ".components[] | .name, .version, .licenses[].license.id, .purl", sbom_});
  EXPECT_EQ(linked.out, "musl\n" + musl + "\nMIT\npkg:deb/debian/musl@" + musl +
                            "?arch=" HEARTBEAT_ARCHITECTURE "\n");
}

INSTANTIATE_TEST_SUITE_P(Artifact, BillOfMaterials, ::testing::ValuesIn(kArtifacts),
                         NamedAfterField());

}  // namespace
}  // namespace hbtest
