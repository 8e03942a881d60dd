// SPDX-License-Identifier: MIT
// podman's pods. heartbeat as a pod's infra container (`podman pod create
// --infra-image`), its root mapped to nobody, with a workload joining it:
// PID 1, uid 65534, every container ended by `podman pod stop` with 143, and
// nothing left after `podman pod rm`; pod start and stop timed against
// podman's own infra in the same run. And each example podman plays (`podman
// kube play`): it runs, logs `start`, ends with 143 on `podman pod stop`, and
// `podman kube down` leaves nothing; a probe in heartbeat's place shows which
// seccomp profile podman applies from the manifest. Each with runc and crun.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/podman.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

namespace fs = std::filesystem;

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
const std::string kImage = std::string("docker.io/library/heartbeat:") + HEARTBEAT_VERSION;
const fs::path kExamples = fs::path(HEARTBEAT_SOURCE_DIR) / "examples";
// Copying the image into podman's storage, or building podman's own infra
// image, comes before the first pod runs.
constexpr Duration kStartDeadline{60000};
// How long a stop may take before a user would call it waiting.
constexpr Duration kStopBound{1000};
// Where podman puts the cgroups of the pods it plays from Kubernetes YAML,
// which takes no cgroup parent.
constexpr char kPlayedPodsCgroup[] = "libpod_parent";

// podman runs a pod's infra container as the pod's root, whatever user its
// image names. A user namespace whose root is nobody makes heartbeat uid
// 65534 on the machine; the rest of the namespace comes from the range
// usually set aside for containers, so that a workload's own users (and the
// tty group podman mounts /dev/pts with) exist in it.
const std::vector<std::string> kPodOptions = {
    "--uidmap", "0:65534:1",      "--uidmap",       "1:100000:65536",    "--gidmap",  "0:65534:1",
    "--gidmap", "1:100000:65536", "--security-opt", "no-new-privileges", "--network", "none"};
const std::vector<std::string> kShippedProfile = {"--security-opt",
                                                  "seccomp=" HEARTBEAT_SECCOMP_PROFILE};

bool ended(pid_t pid) { return process_state(pid) == '?'; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One of a process's namespaces ("net", "user"), as /proc names it.
std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code error;
  return fs::read_symlink(proc_path(pid, (std::string("ns/") + kind).c_str()), error).string();
}

// Podman of the test's own with the image loaded; pods removed at the end.
class PodsInPodman : public InPodman {
 protected:
  explicit PodsInPodman(const Runtime& runtime) : InPodman(runtime) {}

  void set_up_pods() {
    set_up();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    // Pods played from YAML get their cgroups under podman's own parent: it
    // goes at the end if this test made it.
    if (!fs::exists(fs::path("/sys/fs/cgroup/memory") / kPlayedPodsCgroup) &&
        !fs::exists(fs::path("/sys/fs/cgroup") / kPlayedPodsCgroup)) {
      scope_.also_remove_cgroup(kPlayedPodsCgroup);
    }
    const RunResult load = podman({"load", "--input", kArchive}, kStartDeadline);
    ASSERT_EQ(load.status, 0) << load.out << load.err;
  }

  void tear_down_pods() {
    if (!::testing::Test::IsSkipped()) {
      podman({"pod", "rm", "--all", "--force", "--time", "0"}, kStartDeadline);
    }
    tear_down();
  }

  std::string infra_of(const std::string& pod) const {
    const RunResult inspect = podman({"pod", "inspect", "--format", "{{.InfraContainerID}}", pod});
    return inspect.status == 0 ? inspect.out.substr(0, inspect.out.find('\n')) : "";
  }

  std::string exit_code(const std::string& container) const {
    return podman({"inspect", "--format", "{{.State.ExitCode}}", container}).out;
  }

  ::testing::AssertionResult logs_show(const std::string& container, const std::string& out) {
    if (wait_until([&] { return podman({"logs", container}).out == out; }, kStartDeadline)) {
      return ::testing::AssertionSuccess();
    }
    const RunResult logs = podman({"logs", container});
    return ::testing::AssertionFailure()
           << "podman logs " << container << ": " << logs.out << logs.err;
  }

  // Waits for the `podman container cleanup` that conmon starts when a
  // container ends: it unmounts what the container had, and a `podman pod
  // rm` that comes before it finishes fails on the busy mount. Orphaned by
  // conmon, it is a child of the test's engine scope.
  ::testing::AssertionResult cleanups_finish() const {
    const auto cleaning = [] {
      for (const pid_t pid : children_of(getpid())) {
        if (process_state(pid) == 'Z') continue;
        if (read_text(proc_path(pid, "cmdline")).find(std::string("\0cleanup\0", 9)) !=
            std::string::npos) {
          return true;
        }
      }
      return false;
    };
    if (wait_until([&] { return !cleaning(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "podman container cleanup still running";
  }

  // Runs a podman command that removes what has stopped, again while podman
  // says a mount of it is still busy: the cleanup above may run where the
  // test cannot see it, and its unmount is what the removal waits for.
  RunResult remove_once_settled(const std::vector<std::string>& args) const {
    RunResult result = podman(args);
    wait_until([&] {
      if (result.status == 0 || result.err.find("device or resource busy") == std::string::npos) {
        return true;
      }
      result = podman(args);
      return false;
    });
    return result;
  }

  // What podman still has: pods, containers (also stopped ones), volumes.
  std::string leftovers() const {
    return podman({"pod", "ps", "--quiet"}).out + podman({"ps", "--all", "--quiet"}).out +
           podman({"volume", "ls", "--quiet"}).out;
  }

  // A pod with heartbeat or podman's own image as its infra container
  // (`infra_image` empty), created and started; "" where that failed.
  std::string start_pod(const std::string& name, const std::string& infra_image) {
    std::vector<std::string> args{"pod", "create", "--name", name, "--cgroup-parent", "/" + id_};
    args.insert(args.end(), kPodOptions.begin(), kPodOptions.end());
    if (!infra_image.empty()) {
      args.insert(args.end(), kShippedProfile.begin(), kShippedProfile.end());
      args.insert(args.end(), {"--infra-image", infra_image});
    }
    const RunResult create = podman(args, kStartDeadline);
    EXPECT_EQ(create.status, 0) << create.err;
    const RunResult start = podman({"pod", "start", name}, kStartDeadline);
    EXPECT_EQ(start.status, 0) << start.err;
    return create.status == 0 && start.status == 0 ? name : "";
  }
};

class InPodmanPods : public PodsInPodman, public ::testing::TestWithParam<Runtime> {
 protected:
  InPodmanPods() : PodsInPodman(GetParam()) {}
  void SetUp() override { set_up_pods(); }
  void TearDown() override { tear_down_pods(); }
};

TEST_P(InPodmanPods, HeartbeatAsInfraHoldsThePodAndEveryContainerEndsOnPodStopWith143) {
  ASSERT_FALSE(start_pod(id_, kImage).empty());
  const std::string infra = infra_of(id_);
  ASSERT_TRUE(logs_show(infra, kStartLine));
  const pid_t pid = container_pid(infra);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(read_text(proc_path(pid, "cmdline")), std::string("/heartbeat", sizeof "/heartbeat"));
  EXPECT_TRUE(runs_as_pid1_with(
      pid, {kAsNobody, kInNobodysGroup, kWithoutNewPrivileges, kUnderSeccompFilter}));
  EXPECT_EQ(network_interfaces(pid), std::vector<std::string>{"lo"});
  ASSERT_TRUE(reaches_pause(pid));

  // A workload in the pod, locked down: the image again, as its own user.
  const std::string workload = id_ + "-workload";
  const RunResult run = podman({"run", "--detach", "--pod", id_, "--name", workload, "--read-only",
                                "--cap-drop", "all", "--security-opt", "no-new-privileges", kImage},
                               kStartDeadline);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(logs_show(workload, kStartLine));
  const pid_t workload_pid = container_pid(workload);
  ASSERT_GT(workload_pid, 0);
  EXPECT_EQ(namespace_of(workload_pid, "net"), namespace_of(pid, "net"));
  EXPECT_EQ(namespace_of(workload_pid, "user"), namespace_of(pid, "user"));
  ASSERT_TRUE(reaches_pause(workload_pid));

  // From the start of `podman pod stop` to the end of both processes.
  Child stop = launch_podman({"pod", "stop", id_});
  EXPECT_TRUE(wait_until([&] { return ended(pid) && ended(workload_pid); }, kStopBound))
      << "still running a second after podman pod stop began";
  ASSERT_TRUE(ends_as(stop, "exited with 0")) << stop.rest_of_stderr();
  EXPECT_EQ(exit_code(infra), "143\n");
  EXPECT_EQ(exit_code(workload), "143\n");

  ASSERT_TRUE(cleanups_finish());
  const RunResult remove = remove_once_settled({"pod", "rm", id_});
  ASSERT_EQ(remove.status, 0) << remove.err;
  EXPECT_EQ(leftovers(), "");
  // podman removes the pod's cgroups with it: only the parent it was given
  // is left for the test to remove.
  std::vector<std::string> cgroups;
  std::error_code absent;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path("/sys/fs/cgroup/memory") / id_, absent)) {
    if (entry.is_directory()) cgroups.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(cgroups, std::vector<std::string>{}) << "left in the pod's cgroup parent";
}

// The figures behind docs/containers.md: a pod from `podman pod create` to
// its infra container running, and `podman pod stop`, with heartbeat as the
// infra (under its own seccomp profile) and with podman's own (catatonit, in
// an image podman builds locally), the same options otherwise, in turns.
// The first pod of podman's own builds its image, outside the figures.
TEST_P(InPodmanPods, TimesPodStartAndStopAgainstPodmansOwnInfra) {
  ASSERT_FALSE(start_pod(id_ + "-build", "").empty());
  ASSERT_EQ(podman({"pod", "rm", "--force", "--time", "0", id_ + "-build"}).status, 0);

  struct Infra {
    const char* name;
    std::string image;
    std::vector<double> start_s;
    std::vector<double> stop_s;
  };
  std::vector<Infra> infras = {{"heartbeat", kImage, {}, {}}, {"podman's own", "", {}, {}}};
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (Infra& infra : infras) {
      const std::string pod = id_ + "-" + std::to_string(round) + (infra.image.empty() ? "p" : "h");
      const auto created = std::chrono::steady_clock::now();
      ASSERT_FALSE(start_pod(pod, infra.image).empty());
      infra.start_s.push_back(seconds_since(created));
      const std::string container = infra_of(pod);
      ASSERT_GT(container_pid(container), 0) << infra.name << " is not running";
      const auto stopping = std::chrono::steady_clock::now();
      const RunResult stop = podman({"pod", "stop", pod});
      infra.stop_s.push_back(seconds_since(stopping));
      ASSERT_EQ(stop.status, 0) << stop.err;
      // catatonit ends with 0 on SIGTERM, heartbeat as PID 1 with 143.
      EXPECT_EQ(exit_code(container), infra.image.empty() ? "0\n" : "143\n");
      ASSERT_TRUE(cleanups_finish());
      const RunResult remove = remove_once_settled({"pod", "rm", pod});
      ASSERT_EQ(remove.status, 0) << remove.err;
    }
  }
  for (Infra& infra : infras) {
    for (std::vector<double>* figures : {&infra.start_s, &infra.stop_s}) {
      std::sort(figures->begin(), figures->end());
    }
    std::ostringstream line;
    line << std::fixed << std::setprecision(2) << GetParam().name << ", " << infra.name
         << " infra: create to running " << infra.start_s[kRounds / 2] << " s ("
         << infra.start_s.front() << "-" << infra.start_s.back() << "), pod stop "
         << infra.stop_s[kRounds / 2] << " s (" << infra.stop_s.front() << "-"
         << infra.stop_s.back() << "), median of " << kRounds;
    std::cout << line.str() << "\n";
    RecordProperty(std::string(infra.name) + "_infra", line.str());
  }
  EXPECT_EQ(leftovers(), "");
}

INSTANTIATE_TEST_SUITE_P(Runtime, InPodmanPods, ::testing::ValuesIn(kRuntimes), NamedAfterField());

// The lines a podman user adds to examples/pod.yaml's metadata (see
// docs/containers.md): podman 4.3 reads a pod's seccomp profile from this
// annotation only, takes the one part of the name after `localhost/` as a
// file in --seccomp-profile-root, and ignores `seccompProfile`.
constexpr char kPodmanAnnotation[] =
    "  annotations:\n"
    "    seccomp.security.alpha.kubernetes.io/pod: localhost/seccomp.json\n";

// An example as played: the file, and what is added to it after a line.
struct PlayedExample {
  const char* name;
  const char* file;
  const char* after;  // the line after which `added` goes; nullptr: as it is
  const char* added;
  // The pod podman makes of a Pod, or the prefix of the `<prefix>-<n>` pods
  // it makes of a Deployment's `replicas`; heartbeat's container in each is
  // `<pod>-heartbeat`.
  const char* pod;
  int replicas;  // 0: a Pod
};

constexpr PlayedExample kPlayedExamples[] = {
    {"pod", "pod.yaml", nullptr, nullptr, "heartbeat", 0},
    {"pod_with_podmans_annotation", "pod.yaml", "  name: heartbeat\n", kPodmanAnnotation,
     "heartbeat", 0},
    // A Deployment of two: podman ignores the PriorityClass.
    {"overprovisioning", "overprovisioning.yaml", nullptr, nullptr,
     "heartbeat-overprovisioning-pod", 2},
};

std::vector<std::string> pods_of(const PlayedExample& example) {
  if (example.replicas == 0) return {example.pod};
  std::vector<std::string> pods;
  for (int n = 0; n < example.replicas; ++n) {
    pods.push_back(std::string(example.pod) + "-" + std::to_string(n));
  }
  return pods;
}

void PrintTo(const PlayedExample& example, std::ostream* out) { *out << example.name; }

// The text with `added` after the first `after`, or "" where there is none.
std::string with_added(const std::string& text, const std::string& after,
                       const std::string& added) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return "";
  return text.substr(0, at + after.size()) + added + text.substr(at + after.size());
}

// Every Kubernetes manifest in examples/ (a file with an apiVersion) is one
// podman plays.
TEST(PlayedExamples, AreEveryKubernetesManifest) {
  std::vector<std::string> manifests;
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (read_text(entry.path()).find("\napiVersion: ") != std::string::npos) {
      manifests.push_back(entry.path().filename());
    }
  }
  for (const std::string& manifest : manifests) {
    EXPECT_TRUE(std::any_of(std::begin(kPlayedExamples), std::end(kPlayedExamples),
                            [&](const PlayedExample& e) { return manifest == e.file; }))
        << "examples/" << manifest << " is not played in podman";
  }
}

class PlayedInPodman : public PodsInPodman {
 protected:
  explicit PlayedInPodman(const Runtime& runtime) : PodsInPodman(runtime) {}

  // A copy of the example with `added` after `after`, in the scratch folder.
  std::string manifest(const char* file, const char* after, const char* added) const {
    std::string text = read_text(kExamples / file);
    if (after != nullptr) text = with_added(text, after, added);
    EXPECT_FALSE(text.empty()) << "examples/" << file << " no longer holds " << after;
    const std::string path = dir_ / file;
    std::ofstream(path) << text;
    return path;
  }

  // The shipped profile where a podman user would put it for the kubelet
  // too, and this folder given as --seccomp-profile-root.
  std::string profile_root() const {
    const fs::path root = dir_.path() / "seccomp/heartbeat";
    fs::create_directories(root);
    fs::copy_file(HEARTBEAT_SECCOMP_PROFILE, root / "seccomp.json",
                  fs::copy_options::overwrite_existing);
    return root;
  }

  // `podman kube play` with no network: heartbeat needs none, and the one
  // podman would otherwise create is a bridge on the machine.
  ::testing::AssertionResult play(const std::string& path, const std::vector<std::string>& pods) {
    const RunResult played = podman(
        {"kube", "play", "--network", "none", "--seccomp-profile-root", profile_root(), path},
        kStartDeadline);
    for (const std::string& pod : pods) {
      const std::string id = podman({"pod", "inspect", "--format", "{{.ID}}", pod}).out;
      if (id.size() > 1) {
        scope_.also_remove_cgroup(std::string(kPlayedPodsCgroup) + "/" +
                                  id.substr(0, id.size() - 1));
      }
    }
    if (played.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "podman kube play: " << played.out << played.err;
  }

  // Takes down what `podman kube play` made of `path` once podman has cleaned
  // up after it, and finds nothing left.
  void take_down(const std::string& path) const {
    ASSERT_TRUE(cleanups_finish());
    const RunResult down = remove_once_settled({"kube", "down", path});
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(leftovers(), "");
  }
};

// A table of cases played with each runtime.
template <typename Case>
class PlayedCase : public PlayedInPodman,
                   public ::testing::TestWithParam<std::tuple<Runtime, Case>> {
 protected:
  PlayedCase() : PlayedInPodman(std::get<0>(this->GetParam())) {}
  void SetUp() override { set_up_pods(); }
  void TearDown() override { tear_down_pods(); }
};

class ExampleInPodman : public PlayedCase<PlayedExample> {};

TEST_P(ExampleInPodman, RunsLogsStartAndEndsOnPodStopWith143) {
  const PlayedExample& example = std::get<1>(GetParam());
  const std::string path = manifest(example.file, example.after, example.added);
  const std::vector<std::string> pods = pods_of(example);
  ASSERT_TRUE(play(path, pods));
  std::vector<pid_t> pids;
  for (const std::string& pod : pods) {
    const std::string container = pod + "-heartbeat";
    ASSERT_TRUE(logs_show(container, kStartLine));
    const pid_t pid = container_pid(container);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runs_as_pid1_with(
        pid, {kAsNobody, kWithoutCapabilities, kWithoutNewPrivileges, kUnderSeccompFilter}));
    ASSERT_TRUE(reaches_pause(pid));
    pids.push_back(pid);
  }

  // `podman kube down` kills the pods' containers with SIGKILL at once
  // (status 137); `podman pod stop` before it sends SIGTERM.
  std::vector<std::string> stop_args{"pod", "stop"};
  stop_args.insert(stop_args.end(), pods.begin(), pods.end());
  Child stop = launch_podman(stop_args);
  EXPECT_TRUE(wait_until([&] { return std::all_of(pids.begin(), pids.end(), ended); }, kStopBound))
      << "still running a second after podman pod stop began";
  ASSERT_TRUE(ends_as(stop, "exited with 0")) << stop.rest_of_stderr();
  for (const std::string& pod : pods) EXPECT_EQ(exit_code(pod + "-heartbeat"), "143\n") << pod;
  take_down(path);
}

// Names a case after its runtime and the `name` of its second parameter.
struct NamedAfterRuntimeAndCase {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Runtime, Case>>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
  }
};

INSTANTIATE_TEST_SUITE_P(Examples, ExampleInPodman,
                         ::testing::Combine(::testing::ValuesIn(kRuntimes),
                                            ::testing::ValuesIn(kPlayedExamples)),
                         NamedAfterRuntimeAndCase());

// examples/pod.yaml with a probe in heartbeat's place, mounted from the
// machine: it tries a socket and a fork, which the shipped profile refuses
// with EPERM (1) and podman's default allows (0), and ends.
constexpr char kProbeAfter[] = "      imagePullPolicy: Never\n";
constexpr char kProbeInContainer[] =
    "      command: [\"/probe\"]\n"
    "      volumeMounts:\n"
    "        - {name: probe, mountPath: /probe, readOnly: true}\n";
constexpr char kProbeInPod[] =
    "  restartPolicy: Never\n"
    "  volumes:\n"
    "    - name: probe\n"
    "      hostPath: {path: \"" HEARTBEAT_REFUSED_CALLS "\", type: File}\n";

// How the pod's seccomp profile is given, and what the probe then meets.
struct ProfileCase {
  const char* name;
  const char* after;  // nullptr: only the manifest's seccompProfile
  const char* added;
  const char* answers;
};

constexpr ProfileCase kProfileCases[] = {
    // podman 4.3 ignores the field and applies its default profile.
    {"seccompProfile_alone", nullptr, nullptr, "socket 0\nfork 0\n"},
    {"podmans_annotation", "  name: heartbeat\n", kPodmanAnnotation, "socket 1\nfork 1\n"},
};

void PrintTo(const ProfileCase& profile, std::ostream* out) { *out << profile.name; }

class ProfileFromYamlInPodman : public PlayedCase<ProfileCase> {};

TEST_P(ProfileFromYamlInPodman, IsWhatAProbeInHeartbeatsPlaceMeets) {
  const ProfileCase& profile = std::get<1>(GetParam());
  std::string text = read_text(kExamples / "pod.yaml");
  if (profile.after != nullptr) text = with_added(text, profile.after, profile.added);
  text = with_added(text, kProbeAfter, kProbeInContainer);
  ASSERT_FALSE(text.empty()) << "examples/pod.yaml no longer holds the lines the probe goes after";
  const std::string path = dir_ / "probe.yaml";
  std::ofstream(path) << text << kProbeInPod;
  ASSERT_TRUE(play(path, {"heartbeat"}));
  EXPECT_TRUE(logs_show("heartbeat-heartbeat", profile.answers));
  take_down(path);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileFromYamlInPodman,
                         ::testing::Combine(::testing::ValuesIn(kRuntimes),
                                            ::testing::ValuesIn(kProfileCases)),
                         NamedAfterRuntimeAndCase());

}  // namespace
}  // namespace hbtest
