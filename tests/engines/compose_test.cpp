// SPDX-License-Identifier: MIT
// examples/compose.yaml with Debian's docker-compose against a dockerd of the
// test's own: heartbeat holds the namespaces, locked down, and the other
// service joins its network namespace; `docker-compose down` ends heartbeat
// at once with 143 and leaves no container, network or volume behind.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "support/docker.hpp"
#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
const std::string kExample = std::string(HEARTBEAT_SOURCE_DIR) + "/examples/compose.yaml";
// Starting the daemons and creating the first containers come before the
// start line.
constexpr Duration kStartDeadline{60000};
// How long a stop may take before a user would call it waiting.
constexpr Duration kStopBound{1000};

bool ended(pid_t pid) { return process_state(pid) == '?'; }

std::string network_namespace(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink(proc_path(pid, "ns/net"), error).string();
}

class ComposeExample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*HEARTBEAT_DOCKERD == '\0' || *HEARTBEAT_DOCKER == '\0' ||
        *HEARTBEAT_DOCKER_COMPOSE == '\0') {
      GTEST_SKIP() << "dockerd, docker and docker-compose were not found when the build was "
                      "configured (Debian's docker.io and docker-compose)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "running dockerd and its containers needs root";
    ASSERT_TRUE(scope_.enter());
    ASSERT_TRUE(daemons_.start(kStartDeadline));
    const RunResult load = daemons_.docker({"load", "--input", kArchive}, kStartDeadline);
    ASSERT_EQ(load.status, 0) << load.out << load.err;
    networks_before_ = daemons_.docker({"network", "ls", "--quiet"}).out;
  }

  void TearDown() override {
    if (!daemons_.running()) return;
    compose({"down", "--volumes", "--timeout", "0"}, kStartDeadline);
    daemons_.stop();
  }

  // docker-compose on the example, as project `id_`, against the test's
  // dockerd, with a client configuration of its own.
  std::vector<std::string> compose_args(const std::vector<std::string>& args) const {
    std::vector<std::string> full{"/usr/bin/env",
                                  "DOCKER_CONFIG=" + dir_ / "client",
                                  HEARTBEAT_DOCKER_COMPOSE,
                                  "--host",
                                  daemons_.host(),
                                  "--project-name",
                                  id_,
                                  "--file",
                                  kExample};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }

  RunResult compose(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return run_command(compose_args(args), timeout);
  }

  Child launch(const std::vector<std::string>& full) const {
    LaunchOptions options;
    options.binary = full.front();
    options.args.assign(full.begin() + 1, full.end());
    return Child::launch(options);
  }

  // A service's container, as docker-compose 1.29 names it.
  std::string container_of(const std::string& service) const { return id_ + "_" + service + "_1"; }

  pid_t pid_of(const std::string& service) const {
    const RunResult inspect =
        daemons_.docker({"inspect", "--format", "{{.State.Pid}}", container_of(service)});
    return inspect.status == 0 ? static_cast<pid_t>(std::stol(inspect.out)) : 0;
  }

  ::testing::AssertionResult logs_show(const std::string& service, const std::string& out) const {
    const auto logs = [&] { return daemons_.docker({"logs", container_of(service)}); };
    if (wait_until([&] { return logs().out == out; }, kStartDeadline)) {
      return ::testing::AssertionSuccess();
    }
    const RunResult shown = logs();
    return ::testing::AssertionFailure() << "docker logs: " << shown.out << shown.err;
  }

  // What dockerd still has: containers (also stopped ones), volumes, and
  // networks it did not have before.
  std::string leftovers() const {
    std::string networks = daemons_.docker({"network", "ls", "--quiet"}).out;
    if (networks == networks_before_) networks.clear();
    return daemons_.docker({"ps", "--all", "--quiet"}).out +
           daemons_.docker({"volume", "ls", "--quiet"}).out + networks;
  }

  ScratchDir dir_;
  std::string id_ = "heartbeat-test-" + std::to_string(getpid());
  EngineScope scope_{id_};
  PrivateDocker daemons_{dir_, id_};
  std::string networks_before_;
};

TEST_F(ComposeExample, HeartbeatHoldsTheNetworkTheOtherJoinsAndEndsAtOnceOnDownWith143) {
  const RunResult up = compose({"up", "--detach"}, kStartDeadline);
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  ASSERT_TRUE(logs_show("placeholder", kStartLine));
  ASSERT_TRUE(logs_show("workload", kStartLine));
  // As docs/containers.md reads the log.
  EXPECT_EQ(compose({"logs", "--no-log-prefix", "placeholder"}).out,
            "Attaching to " + container_of("placeholder") + "\n" + kStartLine);
  const pid_t pid = pid_of("placeholder");
  const pid_t joined = pid_of("workload");
  ASSERT_GT(pid, 0);
  ASSERT_GT(joined, 0);
  EXPECT_TRUE(runs_as_pid1_with(
      pid, {kAsNobody, kInNobodysGroup, kWithoutCapabilities, kWithoutNewPrivileges}));
  EXPECT_EQ(daemons_
                .docker({"inspect", "--format", "{{.HostConfig.ReadonlyRootfs}}",
                         container_of("placeholder")})
                .out,
            "true\n");
  EXPECT_EQ(network_interfaces(pid), std::vector<std::string>{"lo"});
  EXPECT_EQ(network_namespace(joined), network_namespace(pid));
  ASSERT_TRUE(reaches_pause(pid));

  // `docker wait` reports the status of a container that `down` then
  // removes; from the start of `down` to the end of heartbeat.
  Child waiting = launch(daemons_.docker_args({"wait", container_of("placeholder")}));
  const auto begun = std::chrono::steady_clock::now();
  Child down = launch(compose_args({"down"}));
  EXPECT_TRUE(wait_until([&] { return ended(pid) && ended(joined); }, kStopBound))
      << "still running a second after docker-compose down began";
  const std::chrono::duration<double> to_end = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(ends_as(down, "exited with 0", kStartDeadline)) << down.rest_of_stderr();
  const std::chrono::duration<double> to_return = std::chrono::steady_clock::now() - begun;
  std::cout << "docker-compose down: both services ended after " << to_end.count()
            << " s, the command returned after " << to_return.count() << " s\n";
  ASSERT_TRUE(ends_as(waiting, "exited with 0")) << waiting.rest_of_stderr();
  EXPECT_EQ(waiting.rest_of_stdout(), "143\n");
  EXPECT_EQ(leftovers(), "");
}

}  // namespace
}  // namespace hbtest
