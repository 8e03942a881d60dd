// SPDX-License-Identifier: MIT
// The release the repository records (packaging/release.digests), and the
// documents pin, is real: the commit it names builds the digests it records.
// A build of that commit is compared as it is; from any later commit, that
// commit's release is built in a scratch clone and compared.
#include "support/release_record.hpp"

#include <chrono>
#include <filesystem>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kBuild = HEARTBEAT_BUILD_DIR;
const std::string kSource = HEARTBEAT_SOURCE_DIR;
const std::string kStamp = kSource + "/packaging/release-stamp.sh";
constexpr Duration kConfigureDeadline{120'000};
constexpr Duration kBuildDeadline{600'000};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The commit the build in kBuild names, as its revision label does.
std::string build_revision() { return first_line(run_command({kStamp, kSource, "revision"}).out); }

bool has_commit(const std::string& commit) {
  return run_command({HEARTBEAT_GIT, "-C", kSource, "cat-file", "-e", commit + "^{commit}"})
             .status == 0;
}

// `commit`'s release images, built as its own release preset gives them but
// without tests: the index and its digests, and the images they need.
std::string digests_built_from(const std::string& commit, const ScratchDir& scratch) {
  const std::string source = scratch / "source";
  const std::string build = scratch / "build";
  const auto step = [](const std::vector<std::string>& argv, Duration deadline) {
    // Its times are the commit's own, as a release build's from a clone.
    std::vector<std::string> command = {"/usr/bin/env", "-u", "SOURCE_DATE_EPOCH"};
    command.insert(command.end(), argv.begin(), argv.end());
    const RunResult result = run_command(command, deadline);
    EXPECT_EQ(result.status, 0) << argv.at(0) << " " << argv.at(1) << " failed:\n" << result.err;
    return result.status == 0;
  };
  if (!step({HEARTBEAT_GIT, "clone", "--quiet", "--shared", "--no-checkout", kSource, source},
            kDeadline) ||
      !step({HEARTBEAT_GIT, "-C", source, "checkout", "--quiet", "--detach", commit}, kDeadline) ||
      !step({HEARTBEAT_CMAKE, "-S", source, "--preset", "release", "-B", build,
             "-DHEARTBEAT_BUILD_TESTS=OFF", "-DHEARTBEAT_BUILD_BENCH=OFF"},
            kConfigureDeadline) ||
      !step({HEARTBEAT_CMAKE, "--build", build, "--target", "oci-index", "--parallel", "4"},
            kBuildDeadline)) {
    return "";
  }
  return read_text(build + "/heartbeat-oci.digests");
}

TEST(ReleaseRecord, IsWhatItsCommitBuilds) {
  const ReleaseRecord record = read_release_record();
  ASSERT_FALSE(record.revision.empty()) << kReleaseRecordPath << " records no revision";
  const std::string revision = build_revision();
  if (revision == record.revision) {
    EXPECT_EQ(read_text(kBuild + "/heartbeat-oci.digests"), record.digests)
        << "this build is of " << revision << ", the commit " << kReleaseRecordPath
        << " records, but its heartbeat-oci.digests are not the ones recorded";
    return;
  }
  if (revision == "unknown") {
    GTEST_SKIP() << "the sources are not a git checkout, so the recorded commit " << record.revision
                 << " cannot be built";
  }
  if (*HEARTBEAT_GIT == '\0') {
    GTEST_SKIP() << "git is not installed, so the recorded commit " << record.revision
                 << " cannot be checked out";
  }
  if (!has_commit(record.revision)) {
    GTEST_SKIP() << "the recorded commit " << record.revision
                 << " is not in this clone (a shallow one?), so it cannot be built";
  }
  ScratchDir scratch(kBuild);
  const auto started = std::chrono::steady_clock::now();
  const std::string built = digests_built_from(record.revision, scratch);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(built, record.digests)
      << "the recorded commit " << record.revision << " builds other digests than "
      << kReleaseRecordPath << " records";
  RecordProperty("recorded_release_build_seconds", static_cast<int>(seconds.count()));
}

}  // namespace
}  // namespace hbtest
