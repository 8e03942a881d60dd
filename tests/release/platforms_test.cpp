// SPDX-License-Identifier: MIT
// What a release build made for each architecture: a static binary for that
// machine, small, and loadable whatever page size the architecture's kernels
// use; a Debian package labelled for it; its image in the one image index;
// its own image archive; and all of it the same bytes when built again.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/architectures.hpp"
#include "support/heartbeat.hpp"
#include "support/json.hpp"
#include "support/rebuild.hpp"
#include "support/scratch.hpp"
#include "support/size_limit.hpp"

namespace hbtest {
namespace {

using Platform = Architecture;

// The platforms this release build was configured for, in its order, as
// their toolchain files describe them. A kernel maps segments in whole pages
// of its own size, so each loadable segment must be aligned to the largest
// page the architecture's kernels use, which its toolchain file states.
constexpr Platform kPlatforms[] = {
#include "release_platforms.inc"
};

std::vector<Platform> built_platforms() { return {std::begin(kPlatforms), std::end(kPlatforms)}; }

// Paths inside a release build folder.
std::string binary_path(const Platform& platform) {
  return std::string(platform.name) + "/heartbeat";
}
std::string archive_path(const Platform& platform) {
  return std::string(platform.name) + "/heartbeat-oci.tar";
}
std::string package_path(const Platform& platform) {
  return std::string("heartbeat_") + HEARTBEAT_VERSION + "_" + platform.name + ".deb";
}
constexpr char kIndexPath[] = "heartbeat-oci.tar";

std::string built(const std::string& path) { return std::string(HEARTBEAT_BUILD_DIR) + "/" + path; }
std::string binary_of(const Platform& platform) { return built(binary_path(platform)); }

// Whether an archive apt knows publishes the package at that version; madison
// never lists one dpkg installed from a file.
bool debian_publishes(const std::string& package, const std::string& version) {
  const RunResult versions = run_command({"/usr/bin/apt-cache", "madison", package});
  // Each line: package | version | archive, the columns padded with spaces.
  std::istringstream lines(versions.out);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find('|');
    const auto second = line.find('|', first + 1);
    if (second == std::string::npos) continue;
    std::istringstream column(line.substr(first + 1, second - first - 1));
    std::string listed;
    column >> listed;
    if (listed == version) return true;
  }
  return false;
}

// The package URL a bill of materials names for the musl of that
// architecture: Debian's musl-dev for it, at its installed version, or where
// Debian publishes no such package (riscv64 on Debian 12), the source package
// it was built from.
std::string musl_purl(const Platform& platform) {
  const std::string package = std::string("musl-dev:") + platform.name;
  const std::string version =
      run_command({HEARTBEAT_DPKG_QUERY, "--show", "--showformat=${Version}", package}).out;
  const std::string arch = debian_publishes(package, version) ? platform.name : "source";
  return "pkg:deb/debian/musl@" + version + "?arch=" + arch + "\n";
}

std::string purls_in(const std::string& sbom) {
  return run_command({HEARTBEAT_JQ, "-r", ".components[].purl", sbom}).out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string readelf(const std::string& option, const std::string& file) {
  const RunResult result = run_command({HEARTBEAT_READELF, "-W", option, file});
  return result.status == 0 ? result.out : "(readelf failed: " + result.err + ")";
}

class PlatformBinary : public ::testing::TestWithParam<Platform> {};

TEST_P(PlatformBinary, IsBuiltForItsMachine) {
  const std::string header = readelf("-h", binary_of(GetParam()));
  EXPECT_THAT(header, HasSubstr(std::string("Machine:                           ") +
                                GetParam().elf_machine + "\n"));
}

TEST_P(PlatformBinary, IsStaticStrippedAndWithinTheSizeLimit) {
  const std::string binary = binary_of(GetParam());
  const std::string segments = readelf("-l", binary);
  EXPECT_THAT(segments, Not(HasSubstr("INTERP")));
  EXPECT_THAT(segments, Not(HasSubstr("DYNAMIC")));
  EXPECT_THAT(readelf("-S", binary), Not(HasSubstr(".symtab"))) << "not stripped";
  EXPECT_LE(std::filesystem::file_size(binary), kSizeLimitBytes);
}

// A cross gcc given only a sysroot finds its own glibc first and links that
// statically, silently: the binary then holds glibc's version strings.
TEST_P(PlatformBinary, IsLinkedAgainstMuslNotGlibc) {
  const std::string binary = read_text(binary_of(GetParam()));
  ASSERT_FALSE(binary.empty());
  EXPECT_EQ(binary.find("GLIBC"), std::string::npos);
  EXPECT_EQ(binary.find("glibc"), std::string::npos);
}

TEST_P(PlatformBinary, AlignsEverySegmentToTheLargestPage) {
  const std::string segments = readelf("-l", binary_of(GetParam()));
  int loads = 0;
  for (const std::string& line : lines_of(segments)) {
    std::istringstream fields(line);
    std::string type;
    unsigned long offset = 0;
    unsigned long address = 0;
    fields >> type;
    if (type != "LOAD") continue;
    ++loads;
    fields >> std::hex >> offset >> address;
    // The alignment is the last field, after the flags.
    const unsigned long align = std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
    EXPECT_GE(align, GetParam().largest_page) << line;
    EXPECT_EQ(offset % GetParam().largest_page, address % GetParam().largest_page) << line;
  }
  EXPECT_GT(loads, 0) << segments;
}

INSTANTIATE_TEST_SUITE_P(Release, PlatformBinary, ::testing::ValuesIn(built_platforms()),
                         NamedAfterField());

class PlatformPackage : public ::testing::TestWithParam<Platform> {};

TEST_P(PlatformPackage, IsNamedAndLabelledForItsArchitecture) {
  const RunResult fields = run_command(
      {HEARTBEAT_DPKG_DEB, "--field", built(package_path(GetParam())), "Package", "Architecture"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_EQ(fields.out, std::string("Package: heartbeat\nArchitecture: ") + GetParam().name + "\n");
}

// lintian also reports a binary built for another architecture than the
// package says. The bill of materials names that architecture's musl.
TEST_P(PlatformPackage, HoldsThatArchitecturesBinaryAndLintsClean) {
  const std::string package = built(package_path(GetParam()));
  ScratchDir root;
  ASSERT_EQ(run_command({HEARTBEAT_DPKG_DEB, "--extract", package, root.path().string()}).status,
            0);
  const std::string packaged = read_text(root / "usr/bin/heartbeat");
  EXPECT_FALSE(packaged.empty());
  EXPECT_TRUE(packaged == read_text(binary_of(GetParam()))) << "not this build's binary";
  EXPECT_EQ(purls_in(root / "usr/share/doc/heartbeat/sbom.cdx.json"), musl_purl(GetParam()));

  const RunResult lint = run_command(
      {HEARTBEAT_LINTIAN, "--allow-root", "--fail-on", "error,warning", package}, Duration{100000});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "");
}

INSTANTIATE_TEST_SUITE_P(Release, PlatformPackage, ::testing::ValuesIn(built_platforms()),
                         NamedAfterField());

const std::string kIndexReference =
    "oci-archive:" + built(kIndexPath) + ":docker.io/library/heartbeat:" HEARTBEAT_VERSION;

std::string raw_manifest(const std::string& reference) {
  const RunResult raw = run_command({HEARTBEAT_SKOPEO, "inspect", "--raw", reference});
  return raw.status == 0 ? raw.out : "(skopeo inspect failed: " + raw.err + ")";
}

TEST(ImageIndex, ListsOneManifestPerPlatformInOrder) {
  const std::string index = raw_manifest(kIndexReference);
  EXPECT_EQ(jq(".mediaType", index), "application/vnd.oci.image.index.v1+json\n");
  std::string expected;
  for (const Platform& platform : built_platforms()) expected += oci_platform(platform) + "\n";
  EXPECT_EQ(jq(".manifests[] | [.platform.os, .platform.architecture, .platform.variant // empty] "
               "| join(\"/\")",
               index),
            expected);
}

// The amd64 entry is the single-platform image's manifest, byte for byte: the
// same digest.
TEST(ImageIndex, Amd64ManifestIsTheSinglePlatformImages) {
  const std::string single = raw_manifest("oci-archive:" + built("amd64/heartbeat-oci.tar"));
  ScratchDir dir;
  std::ofstream(dir / "manifest") << single;
  const RunResult digest = run_command({"/usr/bin/sha256sum", dir / "manifest"});
  ASSERT_EQ(digest.status, 0);
  EXPECT_EQ("sha256:" + digest.out.substr(0, 64) + "\n",
            jq(".manifests[] | select(.platform.architecture == \"amd64\") | .digest",
               raw_manifest(kIndexReference)));
}

class PlatformImage : public ::testing::TestWithParam<Platform> {};

// Copies an image with skopeo (`copy` holds its options and source) into an
// OCI layout, unpacks it as a runtime would, and checks that it holds that
// architecture's binary and its bill of materials (naming that
// architecture's musl), and nothing else.
void expect_unpacks_to_binary_of(std::vector<std::string> copy, const Platform& platform) {
  ScratchDir dir;
  copy.insert(copy.begin(), {HEARTBEAT_SKOPEO, "copy", "--quiet"});
  copy.push_back("oci:" + dir / "layout:hb");
  const RunResult copied = run_command(copy, Duration{30000});
  ASSERT_EQ(copied.status, 0) << copied.err;
  std::vector<std::string> unpack = {HEARTBEAT_UMOCI, "unpack"};
  if (geteuid() != 0) unpack.push_back("--rootless");
  unpack.insert(unpack.end(), {"--image", dir / "layout:hb", dir / "bundle"});
  const RunResult unpacked = run_command(unpack, Duration{30000});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  EXPECT_EQ(files_below(dir.path() / "bundle/rootfs"),
            (std::vector<std::string>{"heartbeat", "usr/share/doc/heartbeat/sbom.cdx.json"}));
  const std::string unpacked_binary = read_text(dir / "bundle/rootfs/heartbeat");
  EXPECT_FALSE(unpacked_binary.empty());
  EXPECT_TRUE(unpacked_binary == read_text(binary_of(platform))) << "another binary";
  EXPECT_EQ(purls_in(dir / "bundle/rootfs/usr/share/doc/heartbeat/sbom.cdx.json"),
            musl_purl(platform));
}

// What a runtime on that platform pulls and unpacks.
TEST_P(PlatformImage, SelectedFromTheIndexUnpacksToThatArchitecturesBinary) {
  std::vector<std::string> copy = {"--override-os", "linux", "--override-arch",
                                   GetParam().oci_architecture};
  if (*GetParam().oci_variant != '\0') {
    copy.insert(copy.end(), {"--override-variant", GetParam().oci_variant});
  }
  copy.push_back(kIndexReference);
  expect_unpacks_to_binary_of(copy, GetParam());
}

// The architecture's own archive, read through Docker's layout in it
// (manifest.json), as `docker load` before Docker 25 reads it.
TEST_P(PlatformImage, ItsOwnArchiveReadAsDockerDoesUnpacksToThatArchitecturesBinary) {
  expect_unpacks_to_binary_of({"docker-archive:" + built(archive_path(GetParam())) +
                               ":docker.io/library/heartbeat:" HEARTBEAT_VERSION},
                              GetParam());
}

INSTANTIATE_TEST_SUITE_P(Release, PlatformImage, ::testing::ValuesIn(built_platforms()),
                         NamedAfterField());

// The whole release built again in a second build folder, under umask 077 and
// at a later second, gives the same bytes.
std::vector<std::string> release_artifacts() {
  std::vector<std::string> paths = {kIndexPath, "heartbeat-oci.digests", "SHA256SUMS"};
  for (const Platform& platform : built_platforms()) {
    paths.push_back(package_path(platform));
    paths.push_back(binary_path(platform));
    paths.push_back(archive_path(platform));
  }
  return paths;
}

class RebuiltRelease : public ::testing::TestWithParam<std::string> {};

TEST_P(RebuiltRelease, IsTheSameBytes) {
  EXPECT_TRUE(rebuilt_to_the_same_bytes(built(GetParam()),
                                        std::string(HEARTBEAT_REBUILD_DIR) + "/" + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Release, RebuiltRelease, ::testing::ValuesIn(release_artifacts()),
                         [](const auto& info) { return case_name_from(info.param); });

// SHA256SUMS names every file the release ships, and `sha256sum -c` in the
// build folder, as a user checks a download or a rebuild, finds each one.
TEST(Release, Sha256SumsNameEveryShippedFileAndMatchIt) {
  std::vector<std::string> shipped = {kIndexPath, "heartbeat-oci.digests",
                                      "heartbeat-seccomp.json"};
  for (const Platform& platform : built_platforms()) {
    shipped.push_back(package_path(platform));
    shipped.push_back(archive_path(platform));
  }
  std::sort(shipped.begin(), shipped.end());
  // Each line: the sum in hex, two characters, the file's name.
  constexpr size_t kSha256Hex = 64;
  std::vector<std::string> named;
  for (const std::string& line : lines_of(read_text(built("SHA256SUMS")))) {
    named.push_back(line.substr(kSha256Hex + 2));
  }
  EXPECT_EQ(named, shipped);
  const RunResult check = run_command({"/usr/bin/env", "-C", HEARTBEAT_BUILD_DIR, "sha256sum",
                                       "--check", "--strict", "SHA256SUMS"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The amd64 release is the very binary the native suite tests.
TEST(Release, Amd64BinaryIsTheNativeBuild) {
  const auto platforms = built_platforms();
  const auto amd64 = std::find_if(platforms.begin(), platforms.end(),
                                  [](const Platform& p) { return std::string(p.name) == "amd64"; });
  if (amd64 == platforms.end()) GTEST_SKIP() << "amd64 is not among this build's platforms";
  const std::string released = read_text(binary_of(*amd64));
  EXPECT_FALSE(released.empty());
  EXPECT_EQ(released, read_text(HEARTBEAT_BINARY));
}

}  // namespace
}  // namespace hbtest
