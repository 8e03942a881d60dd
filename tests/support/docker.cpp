// SPDX-License-Identifier: MIT
#include "docker.hpp"

#include <signal.h>

#include "engine.hpp"
#include "watch/proc.hpp"

namespace hbtest {

::testing::AssertionResult PrivateDocker::start(Duration timeout) {
  // No CRI or /opt plugin in containerd.
  const auto containerd = containerd_.start(
      containerd_config(containerd_.paths(), {"io.containerd.grpc.v1.cri"}), timeout);
  if (!containerd) {
    return containerd;
  }
  // Launched only once containerd has answered, because dockerd is handed that containerd's socket
  // on its command line.
  dockerd_.emplace(launch_daemon(HEARTBEAT_DOCKERD,
                                 private_dockerd_args(dir_.path(), containerd_.socket(), cgroup_),
                                 dir_ / "dockerd.log"));
  // On a timeout `dockerd_` stays set, so running() is still true until stop() or the destructor
  // ends the daemon.
  if (!wait_until([&] { return docker({"version"}).status == 0; }, timeout)) {
    return ::testing::AssertionFailure() << "dockerd: " << log();
  }
  return ::testing::AssertionSuccess();
}

// Ends dockerd before the containerd it runs on; each gets the full deadline. The destructor calls
// this too, so `dockerd_` may already be empty.
void PrivateDocker::stop() {
  // One that has not ended in time is killed with its process group.
  constexpr Duration kStopDeadline{30000};
  if (dockerd_) {
    dockerd_->signal(SIGTERM);
    dockerd_->wait_exit(kStopDeadline);
    dockerd_.reset();
  }
  containerd_.stop(kStopDeadline);
}

std::vector<std::string> PrivateDocker::docker_args(const std::vector<std::string>& args) const {
  std::vector<std::string> full{HEARTBEAT_DOCKER, "--config", dir_ / "client", "--host", host()};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

std::string PrivateDocker::log() const { return read_text(dir_ / "dockerd.log"); }

}  // namespace hbtest
