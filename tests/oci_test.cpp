// SPDX-License-Identifier: MIT
// The container image built by the `oci-image` target: FROM scratch with only
// /heartbeat, configured to run as nobody and stop on SIGTERM, and proven in
// a real runtime (runc) as PID 1.
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

// Examines the archive in three ways: its configuration through skopeo and jq, its files after
// unpacking, and its behaviour under runc. The last two share unpack_image, whose bundle holds the
// root folder and the config.json that runc reads. InRunc tightens that config before the launch;
// the test then waits for the start line, finds the process from the host, waits for its pause and
// only then sends SIGTERM.
const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
const std::string kReference =
    "oci-archive:" + kArchive + ":docker.io/library/heartbeat:" + HEARTBEAT_VERSION;

// Copies the archived image into an OCI layout and unpacks it into a runtime
// bundle at `dir`/bundle.
::testing::AssertionResult unpack_image(const ScratchDir& dir) {
  // The slash binds before the plus, giving "oci:" and then the path; "hb" is the tag under which
  // umoci finds the image in the layout.
  const RunResult copy =
      run_command({HEARTBEAT_SKOPEO, "copy", "--quiet", kReference, "oci:" + dir / "layout:hb"});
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
  // jq gives null for a key that is absent, so "Cmd":null in the expected text means the image
  // sets no default arguments.
  const RunResult fields = run_command(
      {HEARTBEAT_JQ, "-c", ".config | {Entrypoint, Cmd, User, StopSignal}", dir / "config.json"});
  EXPECT_EQ(fields.out,
            "{\"Entrypoint\":[\"/heartbeat\"],\"Cmd\":null,\"User\":\"65534:65534\","
            "\"StopSignal\":\"SIGTERM\"}\n");
}

TEST(OciImage, HoldsOnlyTheBinary) {
  if (geteuid() != 0) GTEST_SKIP() << "unpacking with owners intact needs root";
  ScratchDir dir;
  ASSERT_TRUE(unpack_image(dir));
  EXPECT_EQ(files_below(dir.path() / "bundle/rootfs"), std::vector<std::string>{"heartbeat"});
}

// A container run in the foreground by runc, with a read-only root, no
// capabilities and no terminal. Torn down whatever the test's outcome.
class InRunc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a container with runc needs root";
    ASSERT_TRUE(unpack_image(dir_));
    const std::string config = dir_ / "bundle/config.json";
    // jq prints the changed config and leaves the file alone. Its output is complete in memory
    // before the file is opened for writing, which empties it.
    const RunResult hardened =
        run_command({HEARTBEAT_JQ,
                     ".process.terminal = false | .root.readonly = true | .process.capabilities = "
                     "{bounding: [], effective: [], inheritable: [], permitted: [], ambient: []}",
                     config});
    ASSERT_EQ(hardened.status, 0) << hardened.err;
    std::ofstream(config) << hardened.out;
    // Set last, since TearDown takes an empty id to mean that there is no container to remove. It
    // also runs after a skip or a failed set-up. The process id keeps test processes running side
    // by side from sharing a name.
    id_ = "heartbeat-test-" + std::to_string(getpid());
  }

  void TearDown() override {
    if (id_.empty()) return;
    // The result is ignored because the container has already ended when the test passes.
    run_command(runc({"kill", id_, "KILL"}));
    run_command(runc({"delete", "--force", id_}));
    container_.reset();
  }

  std::vector<std::string> runc(std::vector<std::string> args) const {
    // The state folder lies in the scratch folder, and every command must name the same one to
    // find the container: {"state", id_} becomes runc --root <dir>/state state <id>.
    args.insert(args.begin(), {HEARTBEAT_RUNC, "--root", dir_ / "state"});
    return args;
  }

  ScratchDir dir_;
  std::string id_;
  std::optional<Child> container_;
};

TEST_F(InRunc, RunsAsPid1AsNobodyAndEndsOnTermWithStatus143) {
  LaunchOptions options = launching(HEARTBEAT_RUNC);
  const auto args = runc({"run", "--bundle", dir_ / "bundle", id_});
  // The first element is the program itself, which the launch options already have.
  options.args.assign(args.begin() + 1, args.end());
  container_.emplace(Child::launch(options));
  ASSERT_EQ(container_->read_stdout(kLineSize, Duration{10000}), kStartLine)
      << container_->rest_of_stderr(Duration{100});

  const RunResult state = run_command(runc({"state", id_}));
  std::smatch pid_match;
  ASSERT_TRUE(std::regex_search(state.out, pid_match, std::regex(R"("pid":\s*(\d+))")))
      << state.out << state.err;
  const auto pid = static_cast<pid_t>(std::stol(pid_match[1]));
  const std::string status = read_text(proc_path(pid, "status"));
  // NSpid lists the process's ids from the outer namespace inwards, so host process 4321 shows
  // 4321 and then 1.
  EXPECT_NE(status.find("NSpid:\t" + std::to_string(pid) + "\t1\n"), std::string::npos) << status;
  // The four ids are the real, effective, saved and filesystem ones.
  EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  // Waiting for the pause makes sure the signal arrives during the sleep and not during start-up.
  ASSERT_TRUE(wait_until([&] { return in_pause(pid); }));

  const RunResult stop = run_command(runc({"kill", id_, "TERM"}));
  ASSERT_EQ(stop.status, 0) << stop.err;
  const auto ended = container_->wait_exit(Duration{1000});
  ASSERT_TRUE(ended.has_value()) << "still running a second after SIGTERM";
  // 143 is 128 plus 15, the number of SIGTERM. The kernel drops a SIGTERM that PID 1 has no
  // handler for, so without one the wait above would run out.
  EXPECT_EQ(describe_wait_status(*ended), "exited with 143");
  EXPECT_EQ(container_->rest_of_stdout(), "");
}

}  // namespace
}  // namespace hbtest
