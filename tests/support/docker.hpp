// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "containerd.hpp"
#include "scratch.hpp"

namespace hbtest {

// A dockerd of the test's own, on a containerd of the test's own as well
// (support/containerd.hpp): the one dockerd would start by itself makes
// folders under /opt. Their
// roots, state, sockets and configuration are in `dir`, their containers'
// cgroups under /`cgroup`. Both are stopped, and everything they started
// ended, whatever the test's outcome; the test enters an EngineScope first.
class PrivateDocker {
 public:
  PrivateDocker(const ScratchDir& dir, std::string cgroup)
      : dir_(dir), cgroup_(std::move(cgroup)) {}
  PrivateDocker(const PrivateDocker&) = delete;
  PrivateDocker& operator=(const PrivateDocker&) = delete;
  ~PrivateDocker() { stop(); }

  // Starts both daemons, waiting up to `timeout` for each to answer.
  ::testing::AssertionResult start(Duration timeout);
  void stop();
  bool running() const { return dockerd_.has_value(); }

  // Where clients reach this dockerd, as DOCKER_HOST takes it.
  std::string host() const { return "unix://" + dir_ / "docker.sock"; }
  // A docker client command line for this dockerd, with a client
  // configuration of its own.
  std::vector<std::string> docker_args(const std::vector<std::string>& args) const;
  RunResult docker(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return run_command(docker_args(args), timeout);
  }
  std::string log() const;

 private:
  const ScratchDir& dir_;
  std::string cgroup_;
  PrivateContainerd containerd_{dir_};
  std::optional<Child> dockerd_;
};

}  // namespace hbtest
