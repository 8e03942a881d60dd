// SPDX-License-Identifier: MIT
// The release as a registry serves it: packaging/publish.sh pushes the image
// index and every platform's image into a registry the test starts, byte for
// byte, with each platform's bill of materials beside its image; it refuses a
// release whose index is partial or not the one the release summed. Also the
// image format against the OCI schemas, the release stamp that lets the
// release step's commit record the release and pin it, and the signed release
// as skopeo and podman verify it.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/json.hpp"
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

// A throwaway GnuPG home in `dir` with one signing key and its public key
// exported for a policy; its agent is stopped when the key goes.
class SigningKey {
 public:
  explicit SigningKey(std::string home) : home_(std::move(home)) {
    std::filesystem::create_directories(home_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    gpg({"--batch", "--quiet", "--passphrase", "", "--quick-generate-key",
         "heartbeat test <test@heartbeat.invalid>", "ed25519", "sign", "never"});
    const std::regex fpr(R"((^|\n)fpr:+([0-9A-F]{40}):)");
    std::smatch match;
    const std::string keys = gpg({"--with-colons", "--list-secret-keys"}).out;
    fingerprint_ = std::regex_search(keys, match, fpr) ? match[2].str() : "";
    std::ofstream(home_ + "/key.gpg") << gpg({"--export", fingerprint_}).out;
  }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() {
    run_command({"/usr/bin/env", "GNUPGHOME=" + home_, HEARTBEAT_GPGCONF, "--kill", "gpg-agent"});
  }

  const std::string& fingerprint() const { return fingerprint_; }
  std::string public_key() const { return home_ + "/key.gpg"; }
  // A command run with this GnuPG home.
  std::vector<std::string> with_home(const std::vector<std::string>& command) const {
    std::vector<std::string> full = {"/usr/bin/env", "GNUPGHOME=" + home_};
    full.insert(full.end(), command.begin(), command.end());
    return full;
  }

 private:
  RunResult gpg(std::vector<std::string> args) const {
    args.insert(args.begin(), HEARTBEAT_GPG);
    return run_command(with_home(args), Duration{30000});
  }

  std::string home_;
  std::string fingerprint_;
};

// The release published signed, and what a user verifies it with: a policy
// that takes only images signed by the key for the registry, and a
// registries.d that finds the signatures in the lookaside store.
class SignedRelease {
 public:
  explicit SignedRelease(const ScratchDir& dir)
      : dir_(dir), key_(dir / "gnupg"), other_key_(dir / "other-gnupg") {}

  ::testing::AssertionResult publish() {
    if (!registry_.start(HEARTBEAT_DOCKER_REGISTRY))
      return ::testing::AssertionFailure() << registry_.log();
    std::filesystem::create_directories(dir_ / "registries.d");
    std::ofstream(dir_ / "registries.d/default.yaml")
        << "default-docker:\n  lookaside: file://" << dir_ / "lookaside"
        << "\n  lookaside-staging: file://" << dir_ / "lookaside"
        << "\n";
    const RunResult pushed = run_command(
        key_.with_home({kPublish, "--plain-http", "--output", dir_ / "pushed", "--sign-by",
                        key_.fingerprint(), "--lookaside", dir_ / "lookaside", kBuild,
                        registry_.host() + "/" + kRepository}),
        kPushDeadline);
    if (pushed.status != 0) return ::testing::AssertionFailure() << pushed.err;
    return ::testing::AssertionSuccess();
  }

  // Pulls `reference` (in this registry) as a user would under the policy
  // for `key`; how skopeo ended.
  std::string verify(const std::string& reference, const SigningKey& key) const {
    std::ofstream(dir_ / "policy.json")
        << R"({"default":[{"type":"reject"}],"transports":{"docker":{")" << registry_.host()
        << R"(":[{"type":"signedBy","keyType":"GPGKeys","keyPath":")" << key.public_key()
        << "\"}]}}}\n";
    std::filesystem::remove_all(dir_ / "pulled");
    const RunResult pulled = run_command(
        {HEARTBEAT_SKOPEO, "copy", "--quiet", "--policy", dir_ / "policy.json", "--registries.d",
         dir_ / "registries.d", "--src-tls-verify=false", "--remove-signatures",
         "docker://" + registry_.host() + "/" + reference, "oci:" + dir_ / "pulled:hb"},
        Duration{30000});
    return pulled.status ? describe_wait_status(*pulled.status) : "still running";
  }

  // The same pull by podman, under the same policy, with the lookaside store
  // found through registries.d in the home of the user who pulls, and its
  // storage in a scratch folder of its own; whether podman took the image.
  bool podman_takes(const std::string& reference) const {
    const std::filesystem::path home = dir_ / "podman-home";
    const std::filesystem::path podman = dir_ / "podman";
    std::filesystem::create_directories(home / ".config/containers/registries.d");
    std::filesystem::create_directories(podman / "tmp");
    std::filesystem::copy_file(dir_ / "registries.d/default.yaml",
                               home / ".config/containers/registries.d/default.yaml",
                               std::filesystem::copy_options::overwrite_existing);
    use_private_podman_config(podman);
    std::vector<std::string> command = {"/usr/bin/env", "HOME=" + home.string()};
    const std::vector<std::string> pull =
        private_podman(HEARTBEAT_PODMAN, podman, HEARTBEAT_RUNC,
                       {"pull", "--quiet", "--signature-policy", dir_ / "policy.json",
                        "--tls-verify=false", "docker://" + registry_.host() + "/" + reference});
    command.insert(command.end(), pull.begin(), pull.end());
    const RunResult pulled = run_command(command, Duration{60000});
    return pulled.status && *pulled.status == 0;
  }

  // skopeo copy from `from` to `to` in this registry, signing with the key
  // where asked.
  ::testing::AssertionResult copy(const std::string& from, const std::string& to, bool sign) const {
    std::vector<std::string> command = {HEARTBEAT_SKOPEO,
                                        "copy",
                                        "--quiet",
                                        "--insecure-policy",
                                        "--src-tls-verify=false",
                                        "--dest-tls-verify=false",
                                        "--registries.d",
                                        dir_ / "registries.d"};
    if (sign) command.insert(command.end(), {"--sign-by", key_.fingerprint()});
    command.insert(command.end(), {from, "docker://" + registry_.host() + "/" + to});
    const RunResult copied = run_command(key_.with_home(command), Duration{30000});
    if (copied.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << copied.err;
  }

  std::string signature_of(const std::string& repository, const std::string& digest) const {
    return dir_ / ("lookaside/" + repository + "@sha256=" + digest.substr(7) + "/signature-1");
  }

  const ScratchDir& dir_;
  SigningKey key_;
  SigningKey other_key_;
  Registry registry_;
};

// Each case makes its change and gives the reference to pull and the key
// the user's policy trusts.
struct SignatureCase {
  const char* name;
  std::string (*tamper)(SignedRelease& release, const SigningKey** trusted);
  const char* outcome;  // of skopeo copy, as describe_wait_status gives it
};

void PrintTo(const SignatureCase& signature, std::ostream* out) { *out << signature.name; }

std::string platform_digest() { return pinned_digests().at(1).digest; }

const SignatureCase kSignatures[] = {
    {"Signed", [](SignedRelease&, const SigningKey**) { return "heartbeat@" + index_digest(); },
     "exited with 0"},
    {"SignedPlatformManifest",
     [](SignedRelease&, const SigningKey**) { return "heartbeat@" + platform_digest(); },
     "exited with 0"},
    {"Unsigned",
     [](SignedRelease& release, const SigningKey**) {
       EXPECT_TRUE(release.copy("oci-archive:" + kArchive, "unsigned:" HEARTBEAT_VERSION, false));
       return "unsigned@" + index_digest();
     },
     "exited with 1"},
    {"WrongKey",
     [](SignedRelease& release, const SigningKey** trusted) {
       *trusted = &release.other_key_;
       return "heartbeat@" + index_digest();
     },
     "exited with 1"},
    {"AlteredSignature",
     [](SignedRelease& release, const SigningKey**) {
       const std::string path = release.signature_of(kRepository, platform_digest());
       // A bit early in its compressed stream, which all that follows in
       // it depends on (the stream's last bytes may be padding).
       constexpr size_t kFlipped = 10;
       std::string bytes = read_text(path);
       EXPECT_GT(bytes.size(), kFlipped) << "no signature at " << path;
       if (bytes.size() > kFlipped) bytes[kFlipped] = static_cast<char>(bytes[kFlipped] ^ 1);
       std::ofstream(path) << bytes;
       return "heartbeat@" + platform_digest();
     },
     "exited with 1"},
    {"TagMovedToAnotherSignedImage",
     [](SignedRelease& release, const SigningKey**) {
       EXPECT_TRUE(release.copy("oci-archive:" + kBuild + "/amd64/heartbeat-oci.tar",
                                "heartbeat:other", true));
       EXPECT_TRUE(release.copy("docker://" + release.registry_.host() + "/heartbeat:other",
                                "heartbeat:" HEARTBEAT_VERSION, false));
       return std::string("heartbeat:" HEARTBEAT_VERSION);
     },
     "exited with 1"},
    {"SignatureCopiedToAnotherRepository",
     [](SignedRelease& release, const SigningKey**) {
       EXPECT_TRUE(release.copy("oci-archive:" + kArchive, "other:" HEARTBEAT_VERSION, false));
       const std::string copy = release.signature_of("other", index_digest());
       std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
       std::filesystem::copy_file(release.signature_of(kRepository, index_digest()), copy);
       return "other@" + index_digest();
     },
     "exited with 1"},
    {"IndexSignatureAtAPlatformDigest",
     [](SignedRelease& release, const SigningKey**) {
       std::filesystem::copy_file(release.signature_of(kRepository, index_digest()),
                                  release.signature_of(kRepository, platform_digest()),
                                  std::filesystem::copy_options::overwrite_existing);
       return "heartbeat@" + platform_digest();
     },
     "exited with 1"},
};

class SignedImage : public ::testing::TestWithParam<SignatureCase> {};

// publish.sh --sign-by signs the index and each platform's manifest; a
// policy that trusts the key takes them, and nothing else, in skopeo and in
// podman alike.
TEST_P(SignedImage, VerifiedUnderAPolicyThatTrustsTheKey) {
  ScratchDir dir;
  SignedRelease release(dir);
  ASSERT_FALSE(release.key_.fingerprint().empty());
  ASSERT_TRUE(release.publish());
  const SigningKey* trusted = &release.key_;
  const std::string reference = GetParam().tamper(release, &trusted);
  EXPECT_EQ(release.verify(reference, *trusted), GetParam().outcome);
  // podman, reading the policy verify() wrote, decides the same.
  EXPECT_EQ(release.podman_takes(reference), std::string(GetParam().outcome) == "exited with 0")
      << "podman disagrees with skopeo";
}

INSTANTIATE_TEST_SUITE_P(Release, SignedImage, ::testing::ValuesIn(kSignatures), NamedAfterField());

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

// A commit that changes nothing but pinned digests and the release's record
// builds the same image as the one before it: the stamp's revision and time
// stay that commit's.
TEST(ReleaseStamp, PassesOverCommitsThatOnlyPinDigestsOrRecordTheRelease) {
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
  const auto commit = [&](const std::string& date, const std::string& text,
                          const std::string& record = "") {
    std::ofstream(repo / "README.md") << text;
    git(date, {"add", "README.md"});
    if (!record.empty()) {
      std::filesystem::create_directories(repo.path() / "packaging");
      std::ofstream(repo / "packaging/release.digests") << record;
      git(date, {"add", "packaging/release.digests"});
    }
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
  commit("@1000000150 +0000", "text\n" + pin + std::string(64, 'c') + "\n",
         "version 1.0.0\nrevision " + first + "sha256:" + std::string(64, 'c') + "  index\n");
  EXPECT_EQ(stamped(), first + "1000000000\n");
  const std::string changed =
      commit("@1000000200 +0000", "other text\n" + pin + std::string(64, 'b') + "\n");
  EXPECT_EQ(stamped(), changed + "1000000200\n");
}

}  // namespace
}  // namespace hbtest
