// SPDX-License-Identifier: MIT
// The container image built by the `oci-image` target: FROM scratch with only
// /heartbeat, configured to run as nobody and stop on SIGTERM, labelled with
// the release it holds, and proven in a real runtime (runc) as PID 1.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
// The same image built again in a second build folder under umask 077.
const std::string kRebuiltArchive = std::string(HEARTBEAT_REBUILD_DIR) + "/heartbeat-oci.tar";

// The archive read as an OCI layout (index.json), or as Docker's own layout
// (manifest.json), which `docker load` before Docker 25 reads.
constexpr char kOciLayout[] = "oci-archive:";
constexpr char kDockerLayout[] = "docker-archive:";

std::string reference(const std::string& archive, const char* layout = kOciLayout) {
  return layout + archive + ":docker.io/library/heartbeat:" + HEARTBEAT_VERSION;
}
const std::string kReference = reference(kArchive);

// Copies the archived image into an OCI layout and unpacks it into a runtime
// bundle at `dir`/bundle.
::testing::AssertionResult unpack_image(const ScratchDir& dir,
                                        const std::string& archive = kArchive,
                                        const char* layout = kOciLayout) {
  const RunResult copy = run_command({HEARTBEAT_SKOPEO, "copy", "--quiet",
                                      reference(archive, layout), "oci:" + dir / "layout:hb"});
  if (copy.status != 0) return ::testing::AssertionFailure() << "skopeo copy: " << copy.err;
  const RunResult unpack = run_command(
      {HEARTBEAT_UMOCI, "unpack", "--image", dir / "layout:hb", dir / "bundle"}, Duration{30000});
  if (unpack.status != 0) return ::testing::AssertionFailure() << "umoci unpack: " << unpack.err;
  return ::testing::AssertionSuccess();
}

TEST(OciImage, RunsHeartbeatAsNobodyAndStopsWithSigterm) {
  ScratchDir dir;
  const RunResult config = run_command({HEARTBEAT_SKOPEO, "inspect", "--config", kReference});
  ASSERT_EQ(config.status, 0) << config.err;
  std::ofstream(dir / "config.json") << config.out;
  const RunResult fields = run_command(
      {HEARTBEAT_JQ, "-c", ".config | {Entrypoint, Cmd, User, StopSignal}", dir / "config.json"});
  EXPECT_EQ(fields.out,
            "{\"Entrypoint\":[\"/heartbeat\"],\"Cmd\":null,\"User\":\"65534:65534\","
            "\"StopSignal\":\"SIGTERM\"}\n");
}

// The commit the release is built from, as packaging/release-stamp.sh
// names it: the last one, unless that one only pinned digests in the
// documents (publish_test checks that rule).
std::string release_stamp(const char* what) {
  const RunResult stamp =
      run_command({HEARTBEAT_SOURCE_DIR "/packaging/release-stamp.sh", HEARTBEAT_SOURCE_DIR, what});
  return stamp.out.substr(0, stamp.out.find('\n'));
}

// The release's time: SOURCE_DATE_EPOCH when set, otherwise its commit's.
std::string release_time() {
  std::string seconds;
  if (const char* epoch = getenv("SOURCE_DATE_EPOCH")) {
    seconds = epoch;
  } else {
    seconds = run_command({HEARTBEAT_GIT, "-C", HEARTBEAT_SOURCE_DIR, "log", "-1", "--format=%ct",
                           release_stamp("revision")})
                  .out;
  }
  const time_t when = std::stoll(seconds);
  struct tm utc {};
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string release_revision() { return release_stamp("revision"); }

struct MetadataCase {
  const char* name;
  std::vector<std::string> inspect;  // skopeo inspect's options
  const char* filter;                // jq's path to the labels
};

void PrintTo(const MetadataCase& metadata, std::ostream* out) { *out << metadata.filter; }

class OciMetadata : public ::testing::TestWithParam<MetadataCase> {};

// The standard labels, the same in the image's config and its manifest.
TEST_P(OciMetadata, NamesTheRelease) {
  ScratchDir dir;
  std::vector<std::string> inspect = {HEARTBEAT_SKOPEO, "inspect"};
  inspect.insert(inspect.end(), GetParam().inspect.begin(), GetParam().inspect.end());
  inspect.push_back(kReference);
  const RunResult json = run_command(inspect);
  ASSERT_EQ(json.status, 0) << json.err;
  std::ofstream(dir / "inspected.json") << json.out;
  const RunResult labels = run_command(
      {HEARTBEAT_JQ, "--compact-output", "--sort-keys", GetParam().filter, dir / "inspected.json"});
  const std::string prefix = "\"org.opencontainers.image.";
  EXPECT_EQ(labels.out, "{" + prefix + "created\":\"" + release_time() + "\"," + prefix +
                            "description\":\"" HEARTBEAT_DESCRIPTION "\"," + prefix +
                            "licenses\":\"MIT\"," + prefix + "revision\":\"" + release_revision() +
                            "\"," + prefix + "title\":\"heartbeat\"," + prefix +
                            "version\":\"" HEARTBEAT_VERSION "\"}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Image, OciMetadata,
    ::testing::Values(MetadataCase{"ConfigLabels", {"--config"}, ".config.Labels"},
                      MetadataCase{"ManifestAnnotations", {"--raw"}, ".annotations"}),
    NamedAfterField());

TEST(OciImage, IsCreatedAtTheReleaseTime) {
  const RunResult config = run_command({HEARTBEAT_SKOPEO, "inspect", "--config", kReference});
  ASSERT_EQ(config.status, 0) << config.err;
  ScratchDir dir;
  std::ofstream(dir / "config.json") << config.out;
  const RunResult times = run_command(
      {HEARTBEAT_JQ, "-c", "[.created, .history[].created] | unique", dir / "config.json"});
  EXPECT_EQ(times.out, "[\"" + release_time() + "\"]\n");
}

struct LayoutCase {
  const char* name;
  const char* layout;
};

void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.layout; }

class ReadAs : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReadAs, HoldsOnlyTheBinaryAndItsBillOfMaterials) {
  if (geteuid() != 0) GTEST_SKIP() << "unpacking with owners intact needs root";
  ScratchDir dir;
  ASSERT_TRUE(unpack_image(dir, kArchive, GetParam().layout));
  EXPECT_EQ(files_below(dir.path() / "bundle/rootfs"),
            (std::vector<std::string>{"heartbeat", "usr/share/doc/heartbeat/sbom.cdx.json"}));
  EXPECT_TRUE(read_text(dir / "bundle/rootfs/heartbeat") == read_text(HEARTBEAT_BINARY))
      << "not this build's binary";
}

INSTANTIATE_TEST_SUITE_P(Image, ReadAs,
                         ::testing::Values(LayoutCase{"OciLayout", kOciLayout},
                                           LayoutCase{"DockerLayout", kDockerLayout}),
                         NamedAfterField());

// Both layouts name the one config blob, under the same name.
TEST(OciImage, DockerLayoutNamesTheSameConfig) {
  const RunResult oci = run_command({HEARTBEAT_SKOPEO, "inspect", "--raw", "--config", kReference});
  ASSERT_EQ(oci.status, 0) << oci.err;
  const RunResult docker = run_command(
      {HEARTBEAT_SKOPEO, "inspect", "--raw", "--config", reference(kArchive, kDockerLayout)});
  ASSERT_EQ(docker.status, 0) << docker.err;
  EXPECT_TRUE(docker.out == oci.out) << docker.out;
}

struct ArchiveCase {
  const char* name;
  std::string archive;
};

void PrintTo(const ArchiveCase& image, std::ostream* out) { *out << image.archive; }

// A container run in the foreground by runc, with a read-only root, no
// capabilities and no terminal, from the image of the first build or of the
// rebuild under umask 077. Torn down whatever the test's outcome.
class InRunc : public ::testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a container with runc needs root";
    ASSERT_TRUE(unpack_image(dir_, GetParam().archive));
    const std::string config = dir_ / "bundle/config.json";
    const RunResult hardened =
        run_command({HEARTBEAT_JQ,
                     ".process.terminal = false | .root.readonly = true | .process.capabilities = "
                     "{bounding: [], effective: [], inheritable: [], permitted: [], ambient: []}",
                     config});
    ASSERT_EQ(hardened.status, 0) << hardened.err;
    std::ofstream(config) << hardened.out;
    id_ = "heartbeat-test-" + std::to_string(getpid());
  }

  void TearDown() override {
    if (id_.empty()) return;
    run_command(runc({"kill", id_, "KILL"}));
    run_command(runc({"delete", "--force", id_}));
    container_.reset();
  }

  std::vector<std::string> runc(std::vector<std::string> args) const {
    args.insert(args.begin(), {HEARTBEAT_RUNC, "--root", dir_ / "state"});
    return args;
  }

  ScratchDir dir_;
  std::string id_;
  std::optional<Child> container_;
};

TEST_P(InRunc, RunsAsPid1AsNobodyAndEndsOnTermWithStatus143) {
  container_.emplace(Child::launch(launching(runc({"run", "--bundle", dir_ / "bundle", id_}))));
  ASSERT_EQ(container_->read_stdout(kLineSize, Duration{10000}), kStartLine)
      << container_->rest_of_stderr(Duration{100});

  const RunResult state = run_command(runc({"state", id_}));
  std::smatch pid_match;
  ASSERT_TRUE(std::regex_search(state.out, pid_match, std::regex(R"("pid":\s*(\d+))")))
      << state.out << state.err;
  const auto pid = static_cast<pid_t>(std::stol(pid_match[1]));
  EXPECT_TRUE(runs_as_pid1_with(pid, {kAsNobody}));
  ASSERT_TRUE(reaches_pause(pid));

  const RunResult stop = run_command(runc({"kill", id_, "TERM"}));
  ASSERT_EQ(stop.status, 0) << stop.err;
  ASSERT_TRUE(ends_as(*container_, "exited with 143", Duration{1000}))
      << "within a second of SIGTERM";
  EXPECT_EQ(container_->rest_of_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Image, InRunc,
                         ::testing::Values(ArchiveCase{"Built", kArchive},
                                           ArchiveCase{"RebuiltUnderUmask077", kRebuiltArchive}),
                         NamedAfterField());

}  // namespace
}  // namespace hbtest
