// SPDX-License-Identifier: MIT
// The release as a registry serves it: packaging/publish.sh pushes the image
// index and every platform's image into a registry the test starts, byte for
// byte, with each platform's bill of materials beside its image; it refuses a
// release whose index is partial or not the one the release summed. Also the
// image format against the OCI schemas, the digests the documents pin, and
// the release stamp that lets a commit pin them.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/registry.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kBuild = HEARTBEAT_BUILD_DIR;
const std::string kSource = HEARTBEAT_SOURCE_DIR;
const std::string kArchive = kBuild + "/heartbeat-oci.tar";
const std::string kDigests = kBuild + "/heartbeat-oci.digests";
const std::string kPublish = kSource + "/packaging/publish.sh";
constexpr char kRepository[] = "heartbeat";
constexpr char kIndexType[] = "application/vnd.oci.image.index.v1+json";
constexpr char kManifestType[] = "application/vnd.oci.image.manifest.v1+json";
constexpr char kSbomType[] = "application/vnd.cyclonedx+json";
constexpr char kSbomPath[] = "./usr/share/doc/heartbeat/sbom.cdx.json";
constexpr Duration kPushDeadline{60000};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The release's digests: the index's first, then each platform's manifest's.
struct Pinned {
  std::string digest;
  std::string platform;  // "index" for the index
};

std::vector<Pinned> pinned_digests() {
  std::vector<Pinned> pinned;
  for (const std::string& line : lines_of(read_text(kDigests))) {
    const auto gap = line.find("  ");
    pinned.push_back({line.substr(0, gap), line.substr(gap + 2)});
  }
  return pinned;
}

std::string index_digest() {
  const auto pinned = pinned_digests();
  return pinned.empty() ? "(no digests in " + kDigests + ")" : pinned.front().digest;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A jq filter applied to a JSON document given as text; its raw output.
std::string jq(const std::string& filter, const std::string& document) {
  ScratchDir dir;
  std::ofstream(dir / "document.json") << document;
  const RunResult result =
      run_command({HEARTBEAT_JQ, "--raw-output", filter, dir / "document.json"});
  return result.status == 0 ? result.out : "(jq failed: " + result.err + ")";
}

// A blob of the release's index archive, by digest.
std::string archived_blob(const std::string& digest) {
  const std::string path = "blobs/sha256/" + digest.substr(digest.find(':') + 1);
  return run_command({"/usr/bin/tar", "--extract", "--to-stdout", "--file", kArchive, path}).out;
}

// GETs a path of the registry's API (/v2/<repository>/...), as any client
// would; nullopt where the registry answers with an error.
std::optional<std::string> fetch(const Registry& registry, const std::string& path,
                                 const std::string& accept = "*/*") {
  const RunResult got =
      run_command({HEARTBEAT_CURL, "--fail", "--silent", "--header", "Accept: " + accept,
                   "http://" + registry.host() + "/v2/" + kRepository + "/" + path});
  if (got.status != 0) return std::nullopt;
  return got.out;
}

RunResult publish(const std::string& release, const Registry& registry, const std::string& output) {
  return run_command(
      {kPublish, "--plain-http", "--output", output, release, registry.host() + "/" + kRepository},
      kPushDeadline);
}

class Published : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.start(HEARTBEAT_DOCKER_REGISTRY));
    pushed_ = publish(kBuild, registry_, dir_ / "pushed");
    ASSERT_EQ(pushed_.status, 0) << pushed_.err << registry_.log();
  }

  ScratchDir dir_;
  Registry registry_;
  RunResult pushed_;
};

TEST_F(Published, PrintsAndWritesTheIndexAndEachPlatformsDigest) {
  std::string expected;
  for (const Pinned& pinned : pinned_digests()) {
    expected +=
        registry_.host() + "/" + kRepository + "@" + pinned.digest + "  " + pinned.platform + "\n";
  }
  EXPECT_EQ(jq(".manifests | length", archived_blob(index_digest())),
            std::to_string(pinned_digests().size() - 1) + "\n")
      << "the digests file lists the index and each of its platforms";
  EXPECT_EQ(pushed_.out, expected);
  EXPECT_EQ(read_text(dir_ / "pushed"), expected);
}

TEST_F(Published, ServesTheIndexAndEachManifestByteForByte) {
  for (const Pinned& pinned : pinned_digests()) {
    const bool is_index = pinned.platform == "index";
    const auto served =
        fetch(registry_, "manifests/" + pinned.digest, is_index ? kIndexType : kManifestType);
    ASSERT_TRUE(served) << pinned.platform;
    EXPECT_TRUE(*served == archived_blob(pinned.digest)) << pinned.platform << ": other bytes";
    EXPECT_EQ(jq(".mediaType", *served), std::string(is_index ? kIndexType : kManifestType) + "\n");
  }
  const auto tagged = fetch(registry_, "manifests/" HEARTBEAT_VERSION, kIndexType);
  ASSERT_TRUE(tagged);
  EXPECT_TRUE(*tagged == archived_blob(index_digest())) << "the version's tag is another image";
}

// What a client that knows only the index's digest finds: each platform's
// bill of materials, through the referrers API or, where the registry has
// none, the tag schema's fallback, the same bytes as the image holds.
TEST_F(Published, EachPlatformsSbomIsFoundFromTheIndexDigestAlone) {
  const auto index = fetch(registry_, "manifests/" + index_digest(), kIndexType);
  ASSERT_TRUE(index);
  const std::vector<std::string> platforms = lines_of(jq(".manifests[].digest", *index));
  ASSERT_EQ(platforms.size() + 1, pinned_digests().size());
  for (const std::string& platform : platforms) {
    SCOPED_TRACE(platform);
    auto referrers = fetch(registry_, "referrers/" + platform, kIndexType);
    if (!referrers) {
      referrers = fetch(registry_, "manifests/sha256-" + platform.substr(7), kIndexType);
    }
    ASSERT_TRUE(referrers) << "no referrers of " << platform;
    const std::string artifacts =
        jq(".manifests[] | select(.artifactType == \"" + std::string(kSbomType) + "\") | .digest",
           *referrers);
    ASSERT_EQ(lines_of(artifacts).size(), 1u) << *referrers;
    const auto artifact = fetch(registry_, "manifests/" + lines_of(artifacts)[0], kManifestType);
    ASSERT_TRUE(artifact);
    EXPECT_EQ(jq(".artifactType, .subject.digest", *artifact),
              std::string(kSbomType) + "\n" + platform + "\n");
    const auto attached =
        fetch(registry_, "blobs/" + first_line(jq(".layers[0].digest", *artifact)));
    ASSERT_TRUE(attached);

    const auto image = fetch(registry_, "manifests/" + platform, kManifestType);
    ASSERT_TRUE(image);
    ScratchDir dir;
    const RunResult layer =
        run_command({HEARTBEAT_CURL, "--fail", "--silent", "--output", dir / "layer",
                     "http://" + registry_.host() + "/v2/" + kRepository + "/blobs/" +
                         first_line(jq(".layers[0].digest", *image))});
    ASSERT_EQ(layer.status, 0);
    const RunResult inside = run_command(
        {"/usr/bin/tar", "--extract", "--gzip", "--to-stdout", "--file", dir / "layer", kSbomPath});
    ASSERT_EQ(inside.status, 0) << inside.err;
    EXPECT_FALSE(inside.out.empty());
    EXPECT_TRUE(*attached == inside.out) << "the attached SBOM is not the image's";
  }
}

// A release that is not whole, or not the one its SHA256SUMS names. Each
// script breaks a copy of the release in the folder it is given ($1); $2 is
// the amd64 image's own archive.
struct BrokenRelease {
  const char* name;
  const char* script;
  const char* complaint;
};

void PrintTo(const BrokenRelease& broken, std::ostream* out) { *out << broken.name; }

constexpr char kScriptHelpers[] = R"sh(
cd "$1"
unpack() { mkdir x && tar --extract --file heartbeat-oci.tar --directory x; }
repack() { tar --create --file heartbeat-oci.tar --directory x . && rm -rf x; }
resum() { sha256sum heartbeat-oci.tar heartbeat-oci.digests >SHA256SUMS; }
blob() { printf 'x/blobs/%s' "${1/://}"; }
index() { jq -r '.manifests[0].digest' x/index.json; }
platform() { sed -n "$(($1 + 1))p" heartbeat-oci.digests | cut -d ' ' -f 1; }
)sh";

const BrokenRelease kBrokenReleases[] = {
    {"DigestsFileChangedAfterTheSums", "sed -i '$d' heartbeat-oci.digests",
     "does not match SHA256SUMS"},
    {"SingleImageInPlaceOfTheIndex", "cp \"$2\" heartbeat-oci.tar; resum", "not the release's"},
    {"IndexWithoutAPlatform", R"sh(unpack
       old=$(index)
       jq -c -j 'del(.manifests[1])' "$(blob "$old")" >new
       new=sha256:$(sha256sum <new | cut -d ' ' -f 1)
       mv new "$(blob "$new")"; rm "$(blob "$old")"
       jq -c --arg d "$new" --argjson s "$(stat -c %s "$(blob "$new")")" \
         '.manifests[0] += {digest: $d, size: $s}' x/index.json >i; mv i x/index.json
       sed -i "1s/^[^ ]*/$new/" heartbeat-oci.digests
       repack; resum)sh",
     "lists other platforms"},
    {"PlatformManifestMissing", "unpack; rm \"$(blob \"$(platform 2)\")\"; repack; resum",
     "lacks blob"},
    {"PlatformLayerMissing", R"sh(unpack
       rm "$(blob "$(jq -r '.layers[0].digest' "$(blob "$(platform 3)")")")"
       repack; resum)sh",
     "lacks blob"},
};

class RefusedRelease : public ::testing::TestWithParam<BrokenRelease> {};

TEST_P(RefusedRelease, PushesNothing) {
  ScratchDir release;
  for (const char* file : {"heartbeat-oci.tar", "heartbeat-oci.digests", "SHA256SUMS"}) {
    std::filesystem::copy_file(kBuild + "/" + file, release / file);
  }
  const RunResult broken = run_command({"/bin/bash", "-euo", "pipefail", "-c",
                                        std::string(kScriptHelpers) + GetParam().script, "bash",
                                        release.path(), kBuild + "/amd64/heartbeat-oci.tar"});
  ASSERT_EQ(broken.status, 0) << broken.err;

  Registry registry;
  ASSERT_TRUE(registry.start(HEARTBEAT_DOCKER_REGISTRY));
  const RunResult pushed = publish(release.path(), registry, release / "pushed");
  ASSERT_TRUE(pushed.status);
  EXPECT_EQ(describe_wait_status(*pushed.status), "exited with 1");
  EXPECT_EQ(pushed.out, "");
  EXPECT_THAT(pushed.err, HasSubstr(GetParam().complaint));
  EXPECT_THAT(pushed.err, HasSubstr("nothing was pushed"));
  const RunResult catalog = run_command(
      {HEARTBEAT_CURL, "--fail", "--silent", "http://" + registry.host() + "/v2/_catalog"});
  EXPECT_EQ(catalog.out, "{\"repositories\":[]}\n");
  EXPECT_FALSE(std::filesystem::exists(release / "pushed"));
}

INSTANTIATE_TEST_SUITE_P(Release, RefusedRelease, ::testing::ValuesIn(kBrokenReleases),
                         NamedAfterField());

// The image format: the index and every manifest, as the OCI schemas take
// them, each naming its kind in a top-level mediaType. The last case shows
// that the check refuses a manifest without one.
struct FormatCase {
  const char* name;
  // Writes the documents into `dir`; gives the validator's arguments.
  std::vector<std::string> (*documents)(const ScratchDir& dir);
  const char* outcome;  // as describe_wait_status gives it
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

std::vector<std::string> index_and_manifests(const ScratchDir& dir) {
  std::vector<std::string> args;
  for (const Pinned& pinned : pinned_digests()) {
    const std::string path = dir / case_name_from(pinned.platform);
    std::ofstream(path) << archived_blob(pinned.digest);
    args.insert(args.end(), {pinned.platform == "index" ? "--index" : "--manifest", path});
  }
  return args;
}

std::vector<std::string> layout_indexes(const ScratchDir& dir) {
  std::vector<std::string> args;
  std::vector<std::string> archives = {kArchive};
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kBuild)) {
    const std::string archive = entry.path() / "heartbeat-oci.tar";
    if (entry.is_directory() && std::filesystem::exists(archive)) archives.push_back(archive);
  }
  for (const std::string& archive : archives) {
    const std::string path = dir / ("layout-index-" + std::to_string(n++));
    std::ofstream(path) << run_command({"/usr/bin/tar", "--extract", "--to-stdout", "--file",
                                        archive, "index.json"})
                               .out;
    args.insert(args.end(), {"--index", path});
  }
  return args;
}

std::vector<std::string> manifest_without_media_type(const ScratchDir& dir) {
  const std::string path = dir / "manifest";
  std::ofstream(path) << jq("del(.mediaType)", archived_blob(pinned_digests().at(1).digest));
  return {"--manifest", path};
}

const FormatCase kFormats[] = {
    {"IndexAndEachPlatformsManifest", index_and_manifests, "exited with 0"},
    {"EachArchivesLayoutIndex", layout_indexes, "exited with 0"},
    {"ManifestWithoutMediaTypeIsRefused", manifest_without_media_type, "exited with 1"},
};

class ImageFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormat, AgainstTheOciSchemas) {
  ScratchDir dir;
  std::vector<std::string> check = {HEARTBEAT_NODE, HEARTBEAT_IMAGE_CHECK, HEARTBEAT_OCI_SCHEMAS};
  const std::vector<std::string> documents = GetParam().documents(dir);
  ASSERT_FALSE(documents.empty());
  check.insert(check.end(), documents.begin(), documents.end());
  const RunResult result = run_command(check, Duration{30000});
  ASSERT_TRUE(result.status);
  EXPECT_EQ(describe_wait_status(*result.status), GetParam().outcome) << result.err;
  if (GetParam().outcome == std::string("exited with 0")) {
    EXPECT_EQ(result.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Release, ImageFormat, ::testing::ValuesIn(kFormats), NamedAfterField());

// The documents pin the image by the digest of this release's index, the one
// users pull; every digest they pin is that one.
class PinnedDigest : public ::testing::TestWithParam<const char*> {};

TEST_P(PinnedDigest, IsThisReleasesIndex) {
  const std::string text = read_text(kSource + "/" + GetParam());
  const std::regex pin("@(sha256:[0-9a-f]{64})");
  std::vector<std::string> others;
  int pins = 0;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), pin);
       match != std::sregex_iterator(); ++match) {
    ++pins;
    if ((*match)[1] != index_digest()) others.push_back((*match)[1]);
  }
  EXPECT_GT(pins, 0) << GetParam() << " pins no digest";
  EXPECT_TRUE(others.empty()) << GetParam() << " pins " << others.front()
                              << "; this release's index is " << index_digest();
}

INSTANTIATE_TEST_SUITE_P(Docs, PinnedDigest, ::testing::Values("README.md", "docs/containers.md"),
                         [](const auto& info) { return case_name_from(info.param); });

// A commit that changes nothing but pinned digests builds the same image as
// the one before it: the stamp's revision and time stay that commit's.
TEST(ReleaseStamp, PassesOverCommitsThatOnlyPinDigests) {
  ScratchDir repo;
  const std::string stamp = kSource + "/packaging/release-stamp.sh";
  const auto git = [&](const std::string& date, std::vector<std::string> args) {
    std::vector<std::string> full = {"/usr/bin/env",
                                     "GIT_AUTHOR_DATE=" + date,
                                     "GIT_COMMITTER_DATE=" + date,
                                     HEARTBEAT_GIT,
                                     "-C",
                                     repo.path(),
                                     "-c",
                                     "user.name=t",
                                     "-c",
                                     "user.email=t@t"};
    full.insert(full.end(), args.begin(), args.end());
    return run_command(full);
  };
  const auto commit = [&](const std::string& date, const std::string& text) {
    std::ofstream(repo / "README.md") << text;
    git(date, {"add", "README.md"});
    git(date, {"commit", "--quiet", "--message", "m"});
    return git(date, {"rev-parse", "HEAD"}).out;
  };
  const auto stamped = [&] {
    return run_command({stamp, repo.path(), "revision"}).out +
           run_command({stamp, repo.path(), "time"}).out;
  };
  git("@1000000000 +0000", {"init", "--quiet"});
  const std::string pin = "docker pull 127.0.0.1:5000/heartbeat@sha256:";
  const std::string first =
      commit("@1000000000 +0000", "text\n" + pin + std::string(64, 'a') + "\n");
  commit("@1000000100 +0000", "text\n" + pin + std::string(64, 'b') + "\n");
  EXPECT_EQ(stamped(), first + "1000000000\n");
  const std::string changed =
      commit("@1000000200 +0000", "other text\n" + pin + std::string(64, 'b') + "\n");
  EXPECT_EQ(stamped(), changed + "1000000200\n");
}

}  // namespace
}  // namespace hbtest
