// SPDX-License-Identifier: MIT
// A source tree without git (a release tarball) builds the package and the
// image: their time is the date of the changelog's newest entry, and where
// they name the commit they build from, they say "unknown".
#include <fstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kBuild = std::string(HEARTBEAT_WITHOUT_GIT_DIR) + "/build";
const std::string kArchive = kBuild + "/heartbeat-oci.tar";
const std::string kPackage =
    kBuild + "/packages/heartbeat_" HEARTBEAT_VERSION "_" HEARTBEAT_ARCHITECTURE ".deb";

// The date on the trailer line of the changelog's newest entry
// (" -- Name <address>  <date>"), in the form the image and the bill of
// materials write it.
std::string changelog_time() {
  std::ifstream changelog(std::string(HEARTBEAT_SOURCE_DIR) + "/packaging/deb/changelog");
  const std::string separator = ">  ";
  for (std::string line; std::getline(changelog, line);) {
    if (line.rfind(" -- ", 0) != 0) continue;
    const std::string date = line.substr(line.find(separator) + separator.size());
    const RunResult utc = run_command({"/usr/bin/date", "-u", "-d", date, "+%Y-%m-%dT%H:%M:%SZ"});
    return utc.out.substr(0, utc.out.find('\n'));
  }
  return "(no trailer line in the changelog)";
}

enum class Source { ImageConfig, ImageManifest, ImageSbom, PackageSbom };

struct StampCase {
  const char* name;
  Source source;
  const char* filter;  // jq: [the times, each once; then the revision]
};

void PrintTo(const StampCase& stamp, std::ostream* out) { *out << stamp.name; }

// The JSON document a case reads.
RunResult document(Source source) {
  const std::string image =
      "oci-archive:" + kArchive + ":docker.io/library/heartbeat:" + HEARTBEAT_VERSION;
  switch (source) {
    case Source::ImageConfig:
      return run_command({HEARTBEAT_SKOPEO, "inspect", "--config", image});
    case Source::ImageManifest:
      return run_command({HEARTBEAT_SKOPEO, "inspect", "--raw", image});
    case Source::ImageSbom:
      return run_command({"/usr/bin/cat", kBuild + "/heartbeat.cdx.json"});
    case Source::PackageSbom:
      return run_command({"/bin/sh", "-c",
                          "\"$0\" --fsys-tarfile \"$1\" | tar -xO "
                          "./usr/share/doc/heartbeat/sbom.cdx.json",
                          HEARTBEAT_DPKG_DEB, kPackage});
  }
  return {};
}

class WithoutGit : public ::testing::TestWithParam<StampCase> {};

TEST_P(WithoutGit, TakesTheChangelogsDateAndAnUnknownRevision) {
  const RunResult json = document(GetParam().source);
  ASSERT_EQ(json.status, 0) << json.err;
  ScratchDir dir;
  std::ofstream(dir / "document.json") << json.out;
  const RunResult stamp =
      run_command({HEARTBEAT_JQ, "--compact-output", GetParam().filter, dir / "document.json"});
  EXPECT_EQ(stamp.out, "[\"" + changelog_time() + "\",\"unknown\"]\n") << stamp.err;
}

INSTANTIATE_TEST_SUITE_P(
    Artifacts, WithoutGit,
    ::testing::Values(
        StampCase{
            "ImageConfig", Source::ImageConfig,
            "([.created, .history[].created, .config.Labels[\"org.opencontainers.image."
            "created\"]] | unique) + [.config.Labels[\"org.opencontainers.image.revision\"]]"},
        StampCase{"ImageManifest", Source::ImageManifest,
                  "[.annotations[\"org.opencontainers.image.created\"], "
                  ".annotations[\"org.opencontainers.image.revision\"]]"},
        StampCase{"ImageSbom", Source::ImageSbom,
                  "[.metadata.timestamp, .metadata.component.pedigree.commits[].uid]"},
        StampCase{"PackageSbom", Source::PackageSbom,
                  "[.metadata.timestamp, .metadata.component.pedigree.commits[].uid]"}),
    NamedAfterField());

}  // namespace
}  // namespace hbtest
