// SPDX-License-Identifier: MIT
// The image on a Kubernetes node, driven as the kubelet drives it: through
// the Container Runtime Interface (gRPC, runtime.v1) of containerd's CRI
// plugin, as the pod sandbox and as a workload. The test starts a private
// containerd of its own with the plugin on, heartbeat as its sandbox image
// and the node's network (so no CNI plugin is needed), and makes the calls
// with the client in tests/engines/cri.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "support/containerd.hpp"
#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/json.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
const std::string kImage = std::string("docker.io/library/heartbeat:") + HEARTBEAT_VERSION;
const std::string kSeccompProfile = std::string(HEARTBEAT_SOURCE_DIR) + "/packaging/seccomp.json";
constexpr Duration kCallDeadline{60000};
// The grace period the kubelet gives by default; heartbeat must end long
// before it runs out.
constexpr int kGracePeriodSeconds = 30;
constexpr Duration kStopBound{1000};
constexpr int kOrphans = 60;

// A seccomp choice for the pod and its container, as CRI's SecurityProfile.
std::string seccomp_json(const std::string& profile) {
  if (profile.empty()) return R"({"profile_type":"RuntimeDefault"})";
  return R"({"profile_type":"Localhost","localhost_ref":")" + profile + "\"}";
}

struct CallResult {
  bool ok = false;
  std::string response;  // the whole line: {"ms":...,"response":...}
  std::string error;
  double ms = 0;
};

// What a pod asks of its sandbox and of one container in it.
struct PodSpec {
  std::string pid_namespace = "CONTAINER";  // POD: the containers share one
  std::string seccomp_profile;              // a Localhost profile; empty: RuntimeDefault
};

// A containerd daemon of the test's own (support/containerd.hpp) with the CRI
// plugin on: the containers' logs in its scratch folder too, only the native
// snapshotter, the containers' cgroups under one of the test's, all in a
// mount namespace of its own. Every pod is stopped and removed, the daemon
// stopped and everything it started ended, whatever the test's outcome.
class ThroughCri : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running containerd and its containers needs root";
    ASSERT_TRUE(scope_.enter());
    ASSERT_TRUE(containerd_.start(config(), kCallDeadline));
    const std::regex cri_plugin(R"((^|\n)io\.containerd\.grpc\.v1\s+cri\s)");
    if (!std::regex_search(ctr({"plugins", "list"}).out, cri_plugin)) {
      GTEST_SKIP() << "this containerd has no CRI plugin";
    }
    ASSERT_TRUE(wait_until([&] { return call("Version", "{}").ok; }, kCallDeadline))
        << containerd_.log();
    ASSERT_TRUE(containerd_.import(kArchive));
  }

  void TearDown() override {
    if (!containerd_.running()) return;
    for (const std::string& sandbox : sandboxes_) {
      const std::string id = R"({"pod_sandbox_id":")" + sandbox + "\"}";
      // Whatever these fail to end, leaving the scope ends.
      call("StopPodSandbox", id);
      call("RemovePodSandbox", id);
    }
    containerd_.stop();
  }

  [[nodiscard]] std::string config() const {
    std::ostringstream config;
    config << containerd_config(containerd_.paths(), {"io.containerd.snapshotter.v1.overlayfs"})
           << "[plugins.\"io.containerd.grpc.v1.cri\"]\n"
           << "  sandbox_image = \"" << kImage
           << "\"\n"
           // Root in a container host's own container may not lower its
           // processes' OOM score adjustment, as the plugin otherwise asks.
           << "  restrict_oom_score_adj = true\n"
           << "  [plugins.\"io.containerd.grpc.v1.cri\".containerd]\n"
           << "    snapshotter = \"native\"\n"
           // Pods here use the node's network: no CNI plugin is ever called,
           // and none of the machine's CNI configuration is read.
           << "  [plugins.\"io.containerd.grpc.v1.cri\".cni]\n"
           << "    bin_dir = \"" << dir_ / "cni"
           << "\"\n"
           << "    conf_dir = \"" << dir_ / "cni"
           << "\"\n";
    return config.str();
  }

  std::string socket() const { return containerd_.socket(); }

  RunResult ctr(const std::vector<std::string>& args) const { return containerd_.ctr(args); }

  CallResult call(const std::string& method, const std::string& request) const {
    const RunResult run = run_command(
        {HEARTBEAT_NODE, HEARTBEAT_CRI_CLIENT, socket(), method, request}, kCallDeadline);
    CallResult result;
    result.ok = run.status == 0;
    result.response = run.out;
    result.error = run.err;
    if (result.ok) result.ms = std::stod(json_value(run.out, "ms"));
    return result;
  }

  // Makes a call that must succeed, and gives its response.
  std::string must(const std::string& method, const std::string& request) {
    const CallResult result = call(method, request);
    EXPECT_TRUE(result.ok) << method << " " << request << "\n" << result.error;
    return result.response;
  }

  std::string sandbox_config(const PodSpec& pod) const {
    return R"({"metadata":{"name":"heartbeat","uid":")" + scope_id_ +
           R"(","namespace":"default","attempt":0},"log_directory":")" + dir_ / "pods" +
           R"(","linux":{"cgroup_parent":"/)" + scope_id_ +
           R"(","security_context":{"namespace_options":{"network":"NODE","pid":")" +
           pod.pid_namespace + R"(","ipc":"POD"},"seccomp":)" + seccomp_json(pod.seccomp_profile) +
           "}}}";
  }

  // RunPodSandbox; the sandbox's id, or empty.
  std::string run_sandbox(const PodSpec& pod, double* ms = nullptr) {
    const CallResult result = call("RunPodSandbox", R"({"config":)" + sandbox_config(pod) + "}");
    EXPECT_TRUE(result.ok) << result.error << containerd_.log();
    const std::string id = json_value(result.response, "pod_sandbox_id");
    if (!id.empty()) sandboxes_.push_back(id);
    if (ms != nullptr) *ms = result.ms;
    return id;
  }

  // CreateContainer and StartContainer, as a pod spec with
  // allowPrivilegeEscalation false and a read-only root asks; the
  // container's id, or empty.
  std::string start_container(const std::string& sandbox, const PodSpec& pod,
                              const std::string& command_and_mounts) {
    const std::string config =
        R"({"metadata":{"name":"heartbeat","attempt":0},"image":{"image":")" + kImage + "\"}," +
        command_and_mounts + R"("log_path":"heartbeat_0.log","linux":{"security_context":{)" +
        R"("namespace_options":{"network":"NODE","pid":")" + pod.pid_namespace +
        R"(","ipc":"POD"},"readonly_rootfs":true,"no_new_privs":true,"seccomp":)" +
        seccomp_json(pod.seccomp_profile) + "}}}";
    const std::string created =
        must("CreateContainer", R"({"pod_sandbox_id":")" + sandbox + R"(","config":)" + config +
                                    R"(,"sandbox_config":)" + sandbox_config(pod) + "}");
    const std::string id = json_value(created, "container_id");
    if (id.empty()) return id;
    must("StartContainer", R"({"container_id":")" + id + "\"}");
    return id;
  }

  std::string container_status(const std::string& id) {
    return must("ContainerStatus", R"({"container_id":")" + id + R"(","verbose":true})");
  }

  pid_t sandbox_pid(const std::string& sandbox) {
    const std::string status =
        must("PodSandboxStatus", R"({"pod_sandbox_id":")" + sandbox + R"(","verbose":true})");
    const std::string pid = json_value(status, "pid");
    return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
  }

  std::string container_log() const { return read_text(dir_ / "pods/heartbeat_0.log"); }

  // Waits for the container's log to hold `line` from stdout, in the CRI
  // log format: "TIMESTAMP stdout F LINE", F for a full line.
  ::testing::AssertionResult logs(const std::string& line) const {
    const std::regex full_line(R"((^|\n)\S+ stdout F )" + line + "\n");
    if (wait_until([&] { return std::regex_search(container_log(), full_line); }, kCallDeadline)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no \"" << line << "\" from stdout in the CRI log:\n"
                                         << container_log();
  }

  ScratchDir dir_;
  std::string scope_id_ = "heartbeat-cri-test-" + std::to_string(getpid());
  EngineScope scope_{scope_id_};
  PrivateContainerd containerd_{dir_};
  std::vector<std::string> sandboxes_;
};

// Prints a figure and keeps it in the test's XML report.
void report(const char* name, double ms) {
  std::cout << name << ": " << ms << " ms\n";
  ::testing::Test::RecordProperty(name, std::to_string(ms));
}

TEST_F(ThroughCri, TheImageServiceKnowsTheImportedImageAndItsUser) {
  const std::string status =
      must("ImageStatus", R"({"image":{"image":")" + kImage + R"("},"verbose":false})");
  EXPECT_THAT(status, HasSubstr("\"repo_tags\":[\"" + kImage + "\"]"));
  EXPECT_THAT(status, HasSubstr(R"("uid":{"value":"65534"})"));
}

TEST_F(ThroughCri, RunsAsThePodSandboxAsPid1AsNobodyAndStopsWithThePod) {
  double run_ms = 0;
  const std::string sandbox = run_sandbox({}, &run_ms);
  ASSERT_FALSE(sandbox.empty());
  report("RunPodSandbox_ms", run_ms);
  const std::string status =
      must("PodSandboxStatus", R"({"pod_sandbox_id":")" + sandbox + R"(","verbose":true})");
  EXPECT_EQ(json_value(status, "state"), "SANDBOX_READY");
  EXPECT_EQ(json_value(status, "image"), kImage);

  const pid_t pid = sandbox_pid(sandbox);
  ASSERT_GT(pid, 0) << status;
  EXPECT_TRUE(runs_as_pid1_with(pid, {kAsNobody}));
  EXPECT_TRUE(reaches_pause(pid));

  const CallResult stop = call("StopPodSandbox", R"({"pod_sandbox_id":")" + sandbox + "\"}");
  ASSERT_TRUE(stop.ok) << stop.error;
  report("StopPodSandbox_ms", stop.ms);
  EXPECT_EQ(process_state(pid), '?') << "the sandbox's process outlived StopPodSandbox";
  const std::string stopped =
      must("PodSandboxStatus", R"({"pod_sandbox_id":")" + sandbox + R"(","verbose":false})");
  EXPECT_EQ(json_value(stopped, "state"), "SANDBOX_NOTREADY");
}

struct WorkloadCase {
  std::string name;
  std::string seccomp_profile;  // empty: the runtime's default
};

void PrintTo(const WorkloadCase& workload, std::ostream* out) { *out << workload.name; }

class WorkloadThroughCri : public ThroughCri, public ::testing::WithParamInterface<WorkloadCase> {};

// A pod of heartbeat alone, the sandbox and the container from the same
// image, under the runtime's default seccomp profile or the shipped one.
TEST_P(WorkloadThroughCri, LogsStartAndEndsWithin1sOfStopContainerWith143) {
  PodSpec pod;
  pod.seccomp_profile = GetParam().seccomp_profile;
  if (!pod.seccomp_profile.empty() && access(pod.seccomp_profile.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no seccomp profile at " << pod.seccomp_profile;
  }
  const std::string sandbox = run_sandbox(pod);
  ASSERT_FALSE(sandbox.empty());
  const std::string container = start_container(sandbox, pod, "");
  ASSERT_FALSE(container.empty());
  ASSERT_TRUE(logs("start"));
  const std::string running = container_status(container);
  EXPECT_EQ(json_value(running, "state"), "CONTAINER_RUNNING");
  const std::string pid = json_value(running, "pid");
  ASSERT_FALSE(pid.empty()) << running;
  EXPECT_TRUE(reaches_pause(std::stoi(pid)));
  EXPECT_EQ(proc_field(proc_path(std::stoi(pid), "status"), "Seccomp"), 2)
      << "not under a seccomp filter";

  const CallResult stop =
      call("StopContainer", R"({"container_id":")" + container + R"(","timeout":)" +
                                std::to_string(kGracePeriodSeconds) + "}");
  ASSERT_TRUE(stop.ok) << stop.error;
  report("StopContainer_ms", stop.ms);
  EXPECT_LT(stop.ms, static_cast<double>(kStopBound.count()));
  const std::string exited = container_status(container);
  EXPECT_EQ(json_value(exited, "state"), "CONTAINER_EXITED");
  EXPECT_EQ(json_value(exited, "exit_code"), "143") << exited;
  EXPECT_TRUE(std::regex_match(container_log(), std::regex(R"(\S+ stdout F start\n)")))
      << container_log();
}

INSTANTIATE_TEST_SUITE_P(Seccomp, WorkloadThroughCri,
                         ::testing::Values(WorkloadCase{"RuntimeDefault", ""},
                                           WorkloadCase{"ShippedProfile", kSeccompProfile}),
                         NamedAfterField());

// The zombies among `roots` and their descendants.
std::vector<pid_t> zombies_below(const std::set<pid_t>& roots) {
  std::set<pid_t> pod = roots;
  std::vector<ProcessEntry> processes = all_processes();
  // Parents come before children in no particular order: grow the set until
  // it stops growing.
  for (size_t before = 0; before != pod.size();) {
    before = pod.size();
    for (const ProcessEntry& process : processes) {
      if (pod.count(process.parent) != 0) pod.insert(process.pid);
    }
  }
  std::vector<pid_t> zombies;
  for (const ProcessEntry& process : processes) {
    if (pod.count(process.pid) != 0 && process.state == 'Z') zombies.push_back(process.pid);
  }
  return zombies;
}

// With the pod's PID namespace shared, the sandbox is its PID 1 and so the
// parent of every orphan of every container in the pod.
TEST_F(ThroughCri, AsTheSandboxOfAPodSharingItsPidNamespaceLeavesNoZombies) {
  PodSpec pod;
  pod.pid_namespace = "POD";
  const std::string sandbox = run_sandbox(pod);
  ASSERT_FALSE(sandbox.empty());
  const std::string workload =
      start_container(sandbox, pod,
                      R"("command":["/orphans",")" + std::to_string(kOrphans) +
                          R"("],"mounts":[{"container_path":"/orphans","host_path":")" +
                          HEARTBEAT_ORPHANS + R"(","readonly":true}],)");
  ASSERT_FALSE(workload.empty());
  ASSERT_TRUE(logs(std::to_string(kOrphans) + " orphans adopted by PID 1"));

  const pid_t init = sandbox_pid(sandbox);
  const std::string pid = json_value(container_status(workload), "pid");
  ASSERT_GT(init, 0);
  ASSERT_FALSE(pid.empty());
  const std::set<pid_t> pod_roots{init, static_cast<pid_t>(std::stol(pid))};
  EXPECT_TRUE(wait_until([&] { return zombies_below(pod_roots).empty(); }))
      << zombies_below(pod_roots).size() << " zombies left in the pod";
  EXPECT_TRUE(asleep_in_clock_nanosleep(init)) << "the sandbox's state: " << process_state(init);
}

}  // namespace
}  // namespace hbtest
