// SPDX-License-Identifier: MIT
// The released image pulled by digest from a registry, as clusters take
// images: packaging/publish.sh pushes the release into a registry the test
// starts, and each engine pulls <registry>/heartbeat@<index digest> (ctr; the
// CRI's PullImage; containerd's sandbox_image, which RunPodSandbox pulls;
// Docker; podman). Each must take this machine's platform and its config,
// run it (start), and see it end with 143 when stopped. Every daemon is the
// test's own, in a scratch folder and a mount namespace of its own.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "support/architectures.hpp"
#include "support/containerd.hpp"
#include "support/docker.hpp"
#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/json.hpp"
#include "support/registry.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kBuild = HEARTBEAT_BUILD_DIR;
// Starting the daemons and pulling come before the start line.
constexpr Duration kEngineDeadline{60000};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The release's digests, as heartbeat-oci.digests lists them: platform (or
// "index") to digest.
std::map<std::string, std::string> release_digests() {
  std::map<std::string, std::string> digests;
  std::istringstream lines(read_text(kBuild + "/heartbeat-oci.digests"));
  for (std::string line; std::getline(lines, line);) {
    const auto gap = line.find("  ");
    digests[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return digests;
}

// This machine's platform as the index names it, by its Debian architecture.
std::string native_platform() {
  const Architecture* own = architecture_named(HEARTBEAT_ARCHITECTURE);
  return own != nullptr ? oci_platform(*own) : std::string("(no release architecture)");
}

// The config digest of a platform's manifest in the release's archive.
std::string config_of(const std::string& manifest) {
  const RunResult blob = run_command({"/usr/bin/tar", "--extract", "--to-stdout", "--file",
                                      kBuild + "/heartbeat-oci.tar",
                                      "blobs/sha256/" + manifest.substr(manifest.find(':') + 1)});
  return json_value(blob.out, "digest");
}

// How long a daemon may take to end on SIGTERM before it is killed with its
// process group.
constexpr Duration kDaemonStopDeadline{30000};

// What an engine did with the reference.
struct Outcome {
  std::string platform;    // os/architecture of the image it took
  std::string config;      // that image's config digest
  std::string first_line;  // what the container wrote first; empty where the engine discards it
  std::string exit_code;   // the container's exit status after the engine stopped it
};

// One engine: its daemons, and the steps from pull to stop.
class Engine {
 public:
  Engine(const ScratchDir& dir, std::string id) : dir_(dir), id_(std::move(id)) {}
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the engine's daemons, if any, able to pull from `registry`.
  virtual ::testing::AssertionResult start(const std::string& registry) = 0;
  // Pulls `reference`, runs it, stops it, and says what happened.
  virtual ::testing::AssertionResult pull_run_and_stop(const std::string& reference,
                                                       Outcome& outcome) = 0;

 protected:
  const ScratchDir& dir_;
  std::string id_;
};

::testing::AssertionResult succeeded(const std::string& step, const RunResult& result) {
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << step << ": " << result.out << result.err;
}

// A containerd of the test's own (support/containerd.hpp), with only the
// native snapshotter, driven by ctr in the kubelet's namespace.
class Containerd : public Engine {
 public:
  using Engine::Engine;
  ~Containerd() override { containerd_.stop(kDaemonStopDeadline); }

  ::testing::AssertionResult start(const std::string& registry) override {
    return containerd_.start(config(registry), kEngineDeadline);
  }

  ::testing::AssertionResult pull_run_and_stop(const std::string& reference,
                                               Outcome& outcome) override {
    const auto pulled = succeeded(
        "ctr pull", ctr({"images", "pull", "--plain-http", "--snapshotter", "native", reference},
                        kEngineDeadline));
    if (!pulled) return pulled;
    read_what_was_pulled(outcome);
    Child container = Child::launch(
        launching(containerd_.ctr_args({"run", "--rm", "--snapshotter", "native", "--read-only",
                                        "--cgroup", "/" + id_, reference, id_})));
    outcome.first_line = container.read_stdout(kLineSize, kEngineDeadline);
    const auto stopped =
        succeeded("ctr tasks kill", ctr({"tasks", "kill", "--signal", "SIGTERM", id_}));
    if (!stopped) return stopped;
    const auto status = container.wait_exit(kEngineDeadline);
    if (status && WIFEXITED(*status)) outcome.exit_code = std::to_string(WEXITSTATUS(*status));
    return ::testing::AssertionSuccess();
  }

 protected:
  virtual std::string config(const std::string& /*registry*/) const {
    return containerd_config(containerd_.paths(), {"io.containerd.grpc.v1.cri",
                                                   "io.containerd.snapshotter.v1.overlayfs"});
  }

  std::string socket() const { return containerd_.socket(); }

  RunResult ctr(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return containerd_.ctr(args, timeout);
  }

  PrivateContainerd containerd_{dir_};

 private:
  // containerd labels each manifest it fetched with the config it names; the
  // platform is the one whose manifest it fetched.
  void read_what_was_pulled(Outcome& outcome) const {
    const std::string content = ctr({"content", "list"}).out;
    for (const auto& [platform, digest] : release_digests()) {
      if (platform == "index") continue;
      std::smatch match;
      const std::regex row(
          "(^|\n)" + digest +
          R"(\s[^\n]*containerd\.io/gc\.ref\.content\.config=(sha256:[0-9a-f]{64}))");
      if (!std::regex_search(content, match, row)) continue;
      outcome.platform += (outcome.platform.empty() ? "" : " ") + platform;
      outcome.config = match[2];
    }
  }
};

// containerd with its CRI plugin, driven through the CRI as the kubelet
// does, with the pulled image as the pod sandbox too. The registry speaks
// HTTP: a hosts.toml of its own says so.
class Cri : public Containerd {
 public:
  Cri(const ScratchDir& dir, std::string id, bool pull_first)
      : Containerd(dir, std::move(id)), pull_first_(pull_first) {}
  ~Cri() override {
    for (const std::string& sandbox : sandboxes_) {
      const std::string request = R"({"pod_sandbox_id":")" + sandbox + "\"}";
      // Whatever these fail to end, leaving the engine scope ends.
      call("StopPodSandbox", request);
      call("RemovePodSandbox", request);
    }
  }

  ::testing::AssertionResult start(const std::string& registry) override {
    sandbox_image_ = registry + "/heartbeat@" + release_digests().at("index");
    const std::string hosts = dir_ / ("certs.d/" + registry);
    std::filesystem::create_directories(hosts);
    std::ofstream(hosts + "/hosts.toml") << "server = \"http://" << registry << "\"\n"
                                         << "[host.\"http://" << registry << "\"]\n"
                                         << "  capabilities = [\"pull\", \"resolve\"]\n";
    auto started = Containerd::start(registry);
    if (!started) return started;
    if (!wait_until([&] { return call("Version", "{}").status == 0; }, kEngineDeadline)) {
      return ::testing::AssertionFailure() << containerd_.log();
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult pull_run_and_stop(const std::string& reference,
                                               Outcome& outcome) override {
    const std::string image = R"({"image":")" + reference + "\"}";
    if (pull_first_) {
      const RunResult pulled = call("PullImage", R"({"image":)" + image + "}");
      if (pulled.status != 0) return succeeded("PullImage", pulled);
    }
    const RunResult sandbox = call("RunPodSandbox", R"({"config":)" + sandbox_config() + "}");
    if (sandbox.status != 0) return succeeded("RunPodSandbox", sandbox);
    const std::string sandbox_id = json_value(sandbox.out, "pod_sandbox_id");
    sandboxes_.push_back(sandbox_id);
    const RunResult status = call("ImageStatus", R"({"image":)" + image + R"(,"verbose":true})");
    outcome.config = json_value(status.out, "id");
    outcome.platform = json_value(status.out, "os") + "/" + json_value(status.out, "architecture");
    return pull_first_ ? run_container(sandbox_id, image, outcome)
                       : stop_sandbox(sandbox_id, outcome);
  }

 private:
  std::string config(const std::string& /*registry*/) const override {
    return containerd_config(containerd_.paths(), {"io.containerd.snapshotter.v1.overlayfs"}) +
           "[plugins.\"io.containerd.grpc.v1.cri\"]\n"
           "  sandbox_image = \"" +
           sandbox_image_ + "\"\n" +
           // Root in a container host's own container may not lower its
           // processes' OOM score adjustment, as the plugin otherwise asks.
           "  restrict_oom_score_adj = true\n"
           "  [plugins.\"io.containerd.grpc.v1.cri\".containerd]\n"
           "    snapshotter = \"native\"\n"
           // Pods here use the node's network: no CNI plugin is called.
           "  [plugins.\"io.containerd.grpc.v1.cri\".cni]\n"
           "    bin_dir = \"" +
           dir_ / "cni" + "\"\n    conf_dir = \"" + dir_ / "cni" + "\"\n" +
           "  [plugins.\"io.containerd.grpc.v1.cri\".registry]\n"
           "    config_path = \"" +
           dir_ / "certs.d" + "\"\n";
  }

  RunResult call(const std::string& method, const std::string& request) const {
    return run_command({HEARTBEAT_NODE, HEARTBEAT_CRI_CLIENT, socket(), method, request},
                       kEngineDeadline);
  }

  std::string sandbox_config() const {
    return R"({"metadata":{"name":"heartbeat","uid":")" + id_ +
           R"(","namespace":"default","attempt":0},"log_directory":")" + dir_ / "pods" +
           R"(","linux":{"cgroup_parent":"/)" + id_ +
           R"(","security_context":{"namespace_options":{"network":"NODE","pid":"CONTAINER","ipc":"POD"}}}})";
  }

  ::testing::AssertionResult run_container(const std::string& sandbox, const std::string& image,
                                           Outcome& outcome) {
    const std::string config =
        R"({"metadata":{"name":"heartbeat","attempt":0},"image":)" + image +
        R"(,"log_path":"heartbeat_0.log","linux":{"security_context":{"readonly_rootfs":true}}})";
    const RunResult created =
        call("CreateContainer", R"({"pod_sandbox_id":")" + sandbox + R"(","config":)" + config +
                                    R"(,"sandbox_config":)" + sandbox_config() + "}");
    if (created.status != 0) return succeeded("CreateContainer", created);
    const std::string container = R"({"container_id":")" + json_value(created.out, "container_id");
    const RunResult started = call("StartContainer", container + "\"}");
    if (started.status != 0) return succeeded("StartContainer", started);
    // The CRI log: "TIMESTAMP stdout F LINE".
    const std::regex logged(R"(^\S+ stdout F (.*)\n)");
    std::smatch match;
    wait_until(
        [&] {
          const std::string log = read_text(dir_ / "pods/heartbeat_0.log");
          return std::regex_search(log, match, logged);
        },
        kEngineDeadline);
    const std::string log = read_text(dir_ / "pods/heartbeat_0.log");
    if (std::regex_search(log, match, logged)) outcome.first_line = match[1].str() + "\n";
    const RunResult stopped = call("StopContainer", container + R"(","timeout":30})");
    if (stopped.status != 0) return succeeded("StopContainer", stopped);
    outcome.exit_code = json_value(call("ContainerStatus", container + "\"}").out, "exit_code");
    return ::testing::AssertionSuccess();
  }

  // The sandbox's output goes nowhere, and StopPodSandbox ends it with
  // SIGKILL: SIGTERM goes to its task as ctr sends it, and its exit status
  // is in containerd's task exit event.
  ::testing::AssertionResult stop_sandbox(const std::string& sandbox, Outcome& outcome) {
    std::optional<Child> events;
    events.emplace(
        launch_daemon(HEARTBEAT_CTR, {"--address", socket(), "events"}, dir_ / "events"));
    // ctr subscribes once it has connected: a label put on the namespace
    // again and again shows when its events come through.
    int probe = 0;
    const bool subscribed = wait_until([&] {
      ctr({"namespaces", "label", "k8s.io", "heartbeat-probe=" + std::to_string(++probe)});
      return read_text(dir_ / "events").find("/namespaces/update") != std::string::npos;
    });
    if (!subscribed) return ::testing::AssertionFailure() << "ctr events never subscribed";
    const auto killed =
        succeeded("ctr tasks kill", ctr({"tasks", "kill", "--signal", "SIGTERM", sandbox}));
    if (!killed) return killed;
    const std::regex exited(R"(/tasks/exit \{"container_id":")" + sandbox +
                            R"(".*"exit_status":([0-9]+))");
    std::smatch match;
    wait_until([&] {
      const std::string seen = read_text(dir_ / "events");
      return std::regex_search(seen, match, exited);
    });
    const std::string seen = read_text(dir_ / "events");
    if (std::regex_search(seen, match, exited)) outcome.exit_code = match[1];
    return succeeded("StopPodSandbox",
                     call("StopPodSandbox", R"({"pod_sandbox_id":")" + sandbox + "\"}"));
  }

  bool pull_first_;
  std::string sandbox_image_;
  std::vector<std::string> sandboxes_;
};

// A dockerd of the test's own on a containerd of its own (support/docker.hpp;
// Docker takes a registry on 127.0.0.0/8 over HTTP by default).
class Docker : public Engine {
 public:
  using Engine::Engine;
  ~Docker() override { docker({"rm", "--force", id_}); }

  ::testing::AssertionResult start(const std::string& /*registry*/) override {
    return daemons_.start(kEngineDeadline);
  }

  ::testing::AssertionResult pull_run_and_stop(const std::string& reference,
                                               Outcome& outcome) override {
    const auto pulled =
        succeeded("docker pull", docker({"pull", "--quiet", reference}, kEngineDeadline));
    if (!pulled) return pulled;
    const RunResult image =
        docker({"image", "inspect", "--format", "{{.Os}}/{{.Architecture}} {{.Id}}", reference});
    outcome.platform = image.out.substr(0, image.out.find(' '));
    outcome.config = first_line(image.out.substr(image.out.find(' ') + 1));
    const auto started = succeeded(
        "docker run",
        docker({"run", "--detach", "--name", id_, "--read-only", reference}, kEngineDeadline));
    if (!started) return started;
    wait_until([&] { return !docker({"logs", id_}).out.empty(); }, kEngineDeadline);
    outcome.first_line = docker({"logs", id_}).out;
    const auto stopped = succeeded("docker stop", docker({"stop", id_}, kEngineDeadline));
    if (!stopped) return stopped;
    outcome.exit_code = first_line(docker({"inspect", "--format", "{{.State.ExitCode}}", id_}).out);
    return ::testing::AssertionSuccess();
  }

 private:
  RunResult docker(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return daemons_.docker(args, timeout);
  }

  PrivateDocker daemons_{dir_, id_};
};

// podman with storage, state and configuration of the test's own; told the
// registry is plain HTTP with --tls-verify=false.
class Podman : public Engine {
 public:
  using Engine::Engine;
  ~Podman() override { podman({"rm", "--force", "--time", "0", id_}); }

  ::testing::AssertionResult start(const std::string& /*registry*/) override {
    use_private_podman_config(dir_.path());
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult pull_run_and_stop(const std::string& reference,
                                               Outcome& outcome) override {
    const auto pulled =
        succeeded("podman pull",
                  podman({"pull", "--quiet", "--tls-verify=false", reference}, kEngineDeadline));
    if (!pulled) return pulled;
    const RunResult image = podman(
        {"image", "inspect", "--format", "{{.Os}}/{{.Architecture}} sha256:{{.Id}}", reference});
    outcome.platform = image.out.substr(0, image.out.find(' '));
    outcome.config = first_line(image.out.substr(image.out.find(' ') + 1));
    // The limits podman would give by default are above what a root without
    // CAP_SYS_RESOURCE may set, as in a sandbox; heartbeat needs a handful.
    const auto started = succeeded(
        "podman run",
        podman({"run", "--detach", "--name", id_, "--cgroup-parent", "/" + id_, "--read-only",
                "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024", reference},
               kEngineDeadline));
    if (!started) return started;
    wait_until([&] { return !podman({"logs", id_}).out.empty(); }, kEngineDeadline);
    outcome.first_line = podman({"logs", id_}).out;
    const auto stopped = succeeded("podman stop", podman({"stop", id_}, kEngineDeadline));
    if (!stopped) return stopped;
    outcome.exit_code = first_line(podman({"inspect", "--format", "{{.State.ExitCode}}", id_}).out);
    return ::testing::AssertionSuccess();
  }

 private:
  RunResult podman(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return run_command(private_podman(HEARTBEAT_PODMAN, dir_.path(), HEARTBEAT_RUNC, args),
                       timeout);
  }
};

struct PullCase {
  const char* name;
  std::unique_ptr<Engine> (*make)(const ScratchDir& dir, const std::string& id);
  bool shows_output;  // false: the engine discards the container's output
};

void PrintTo(const PullCase& pull, std::ostream* out) { *out << pull.name; }

const PullCase kEngines[] = {
    {"ctr",
     [](const ScratchDir& dir, const std::string& id) -> std::unique_ptr<Engine> {
       return std::make_unique<Containerd>(dir, id);
     },
     true},
    {"CriPullImage",
     [](const ScratchDir& dir, const std::string& id) -> std::unique_ptr<Engine> {
       return std::make_unique<Cri>(dir, id, true);
     },
     true},
    {"CriSandboxImage",
     [](const ScratchDir& dir, const std::string& id) -> std::unique_ptr<Engine> {
       return std::make_unique<Cri>(dir, id, false);
     },
     false},
    {"docker",
     [](const ScratchDir& dir, const std::string& id) -> std::unique_ptr<Engine> {
       return std::make_unique<Docker>(dir, id);
     },
     true},
    {"podman",
     [](const ScratchDir& dir, const std::string& id) -> std::unique_ptr<Engine> {
       return std::make_unique<Podman>(dir, id);
     },
     true},
};

class PulledByDigest : public ::testing::TestWithParam<PullCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running the engines and their containers needs root";
    ASSERT_TRUE(scope_.enter());
    ASSERT_TRUE(registry_.start(HEARTBEAT_DOCKER_REGISTRY));
    const RunResult pushed =
        run_command({HEARTBEAT_SOURCE_DIR "/packaging/publish.sh", "--plain-http", "--output",
                     dir_ / "pushed", kBuild, registry_.host() + "/heartbeat"},
                    kEngineDeadline);
    ASSERT_EQ(pushed.status, 0) << pushed.err << registry_.log();
    engine_ = GetParam().make(dir_, id_);
    ASSERT_TRUE(engine_->start(registry_.host()));
  }

  void TearDown() override { engine_.reset(); }

  ScratchDir dir_;
  std::string id_ = "heartbeat-pull-test-" + std::to_string(getpid());
  EngineScope scope_{id_};
  Registry registry_;
  std::unique_ptr<Engine> engine_;
};

TEST_P(PulledByDigest, TakesThisPlatformsImageRunsItAndEndsWith143OnStop) {
  const auto digests = release_digests();
  const std::string reference = registry_.host() + "/heartbeat@" + digests.at("index");
  Outcome outcome;
  ASSERT_TRUE(engine_->pull_run_and_stop(reference, outcome));
  EXPECT_EQ(outcome.platform, native_platform());
  EXPECT_EQ(outcome.config, config_of(digests.at(native_platform())));
  if (GetParam().shows_output) {
    EXPECT_EQ(outcome.first_line, kStartLine);
  }
  EXPECT_EQ(outcome.exit_code, "143");
}

INSTANTIATE_TEST_SUITE_P(Engine, PulledByDigest, ::testing::ValuesIn(kEngines), NamedAfterField());

}  // namespace
}  // namespace hbtest
