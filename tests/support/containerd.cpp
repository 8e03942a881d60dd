// SPDX-License-Identifier: MIT
#include "containerd.hpp"

#include <signal.h>

#include <fstream>

#include "watch/proc.hpp"

namespace hbtest {
namespace {

// Unpacking the image into the native snapshotter's copy of it.
constexpr Duration kImportDeadline{60000};

}  // namespace

ContainerdPaths PrivateContainerd::paths() const {
  return {dir_ / "containerd", dir_ / "containerd-state", dir_ / "tmp", socket()};
}

::testing::AssertionResult PrivateContainerd::start(const std::string& config, Duration timeout) {
  // The temporary stream closes at the end of this statement, so the whole configuration is on
  // disk before the daemon starts and reads it.
  std::ofstream(dir_ / "containerd.toml") << config;
  daemon_.emplace(launch_daemon(HEARTBEAT_CONTAINERD, {"--config", dir_ / "containerd.toml"},
                                dir_ / "containerd.log"));
  // A ctr run killed at its own deadline has no status, which compares unequal to 0 and counts as
  // not ready yet. The timeout is checked only between runs, so a slow one can overrun it.
  if (!wait_until([&] { return ctr({"version"}).status == 0; }, timeout)) {
    return ::testing::AssertionFailure() << "containerd: " << log();
  }
  return ::testing::AssertionSuccess();
}

void PrivateContainerd::stop(Duration timeout) {
  if (!daemon_) {
    return;
  }
  daemon_->signal(SIGTERM);
  // The result is dropped because reset() destroys the handle either way, and a Child not yet
  // reaped is then killed with its group.
  daemon_->wait_exit(timeout);
  daemon_.reset();
}

std::string PrivateContainerd::log() const { return read_text(dir_ / "containerd.log"); }

std::vector<std::string> PrivateContainerd::ctr_args(const std::vector<std::string>& args) const {
  // Global options must precede the subcommand. Kubernetes' CRI plugin looks for its images in the
  // k8s.io namespace.
  std::vector<std::string> full{HEARTBEAT_CTR, "--address", socket(), "--namespace", "k8s.io"};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

::testing::AssertionResult PrivateContainerd::import(const std::string& archive) const {
  const RunResult imported =
      ctr({"images", "import", "--snapshotter", "native", archive}, kImportDeadline);
  if (imported.status == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "ctr images import: " << imported.out << imported.err;
}

}  // namespace hbtest
