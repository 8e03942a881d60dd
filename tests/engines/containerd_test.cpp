// SPDX-License-Identifier: MIT
// The image in containerd, as a Kubernetes node runs it: imported with
// `ctr -n k8s.io images import` under the name a pod asks for, run, and
// stopped with SIGTERM. The test starts a private containerd daemon of its own.
#include "support/containerd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";

// The image a pod asks for, normalised as the kubelet does before it looks
// in the node's image store: a name without a registry is on docker.io, and
// a single-component name there is under library/.
std::string kubelet_image_name(const std::string& image) {
  const auto slash = image.find('/');
  const std::string first = image.substr(0, slash);
  const bool has_registry =
      slash != std::string::npos &&
      (first.find_first_of(".:") != std::string::npos || first == "localhost");
  if (has_registry) return image;
  return "docker.io/" + (slash == std::string::npos ? "library/" + image : image);
}

// The image named by examples/pod.yaml.
std::string pod_image() {
  std::ifstream pod(std::string(HEARTBEAT_SOURCE_DIR) + "/examples/pod.yaml");
  const std::regex image_line(R"(^\s*image:\s*(\S+)\s*$)");
  std::smatch match;
  for (std::string line; std::getline(pod, line);) {
    if (std::regex_match(line, match, image_line)) return match[1];
  }
  return {};
}

// A containerd daemon of the test's own (support/containerd.hpp), with only
// the native snapshotter and no CRI plugin, in a mount namespace of its own,
// and the image imported.
class InContainerd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running containerd and its containers needs root";
    ASSERT_TRUE(scope_.enter());
    ASSERT_TRUE(containerd_.start(containerd_config(
        containerd_.paths(),
        {"io.containerd.grpc.v1.cri", "io.containerd.snapshotter.v1.overlayfs"})));
    ASSERT_TRUE(containerd_.import(kArchive));
  }

  void TearDown() override {
    if (!containerd_.running()) return;
    ctr({"tasks", "kill", "--signal", "SIGKILL", id_});
    ctr({"tasks", "delete", id_});
    ctr({"containers", "delete", id_});
    container_.reset();
    containerd_.stop();
  }

  RunResult ctr(const std::vector<std::string>& args) const { return containerd_.ctr(args); }

  // Runs the image in the foreground, as the kubelet would: read-only root,
  // the runtime's default seccomp profile, no new privileges.
  void run_image(const std::string& image) {
    container_.emplace(Child::launch(launching(
        containerd_.ctr_args({"run", "--rm", "--snapshotter", "native", "--read-only", "--seccomp",
                              "--cgroup", "/" + id_, "--pid-file", dir_ / "pid", image, id_}))));
  }

  ScratchDir dir_;
  std::string id_ = "heartbeat-test-" + std::to_string(getpid());
  EngineScope scope_{id_};
  PrivateContainerd containerd_{dir_};
  std::optional<Child> container_;
};

TEST_F(InContainerd, ImportRegistersTheImageUnderTheNameThePodAsksFor) {
  const std::string image = pod_image();
  ASSERT_FALSE(image.empty()) << "no image in examples/pod.yaml";
  const RunResult images = ctr({"images", "list", "--quiet"});
  EXPECT_EQ(images.out, kubelet_image_name(image) + "\n") << images.err;
}

TEST_F(InContainerd, RunsAsPid1AsNobodyAndEndsOnSigtermWithStatus143) {
  run_image(kubelet_image_name(pod_image()));
  ASSERT_EQ(container_->read_stdout(kLineSize, Duration{30000}), kStartLine)
      << container_->rest_of_stderr(Duration{100});

  const std::string pid_file = read_text(dir_ / "pid");
  ASSERT_FALSE(pid_file.empty()) << "ctr wrote no pid file";
  const auto pid = static_cast<pid_t>(std::stol(pid_file));
  EXPECT_TRUE(runs_as_pid1_with(pid, {kAsNobody}));
  ASSERT_TRUE(reaches_pause(pid));

  const RunResult stop = ctr({"tasks", "kill", "--signal", "SIGTERM", id_});
  ASSERT_EQ(stop.status, 0) << stop.err;
  ASSERT_TRUE(ends_as(*container_, "exited with 143", Duration{1000}))
      << "within a second of SIGTERM";
  EXPECT_EQ(container_->rest_of_stdout(), "");

  EXPECT_EQ(ctr({"tasks", "list", "--quiet"}).out, "");
  EXPECT_EQ(ctr({"containers", "list", "--quiet"}).out, "");
}

}  // namespace
}  // namespace hbtest
