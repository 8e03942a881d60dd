// SPDX-License-Identifier: MIT
#include "docker.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "engine.hpp"
#include "watch/proc.hpp"

namespace hbtest {

::testing::AssertionResult PrivateDocker::start(Duration timeout) {
  // No CRI or /opt plugin in containerd.
  std::ofstream(dir_ / "containerd.toml") << containerd_config(
      {dir_ / "containerd", dir_ / "containerd-state", dir_ / "tmp", containerd_socket()},
      {"io.containerd.grpc.v1.cri"});
  containerd_.emplace(launch_daemon(HEARTBEAT_CONTAINERD, {"--config", dir_ / "containerd.toml"},
                                    dir_ / "containerd.log"));
  if (!wait_until([&] { return std::filesystem::exists(containerd_socket()); })) {
    return ::testing::AssertionFailure() << "containerd: " << read_text(dir_ / "containerd.log");
  }
  dockerd_.emplace(launch_daemon(HEARTBEAT_DOCKERD,
                                 private_dockerd_args(dir_.path(), containerd_socket(), cgroup_),
                                 dir_ / "dockerd.log"));
  if (!wait_until([&] { return docker({"version"}).status == 0; }, timeout)) {
    return ::testing::AssertionFailure() << "dockerd: " << log();
  }
  return ::testing::AssertionSuccess();
}

void PrivateDocker::stop() {
  for (std::optional<Child>* daemon : {&dockerd_, &containerd_}) {
    if (!daemon->has_value()) continue;
    (*daemon)->signal(SIGTERM);
    // One that has not ended in time is killed with its process group.
    (*daemon)->wait_exit(Duration{30000});
    daemon->reset();
  }
}

std::vector<std::string> PrivateDocker::docker_args(const std::vector<std::string>& args) const {
  std::vector<std::string> full{HEARTBEAT_DOCKER, "--config", dir_ / "client", "--host", host()};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

std::string PrivateDocker::log() const { return read_text(dir_ / "dockerd.log"); }

}  // namespace hbtest
