// SPDX-License-Identifier: MIT
#include "podman.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "heartbeat.hpp"
#include "watch/proc.hpp"

namespace hbtest {
namespace {

// Hybrid cgroups: the controllers on cgroup v1 hierarchies under a tmpfs at
// /sys/fs/cgroup, with a cgroup2 hierarchy mounted beside them.
bool hybrid_cgroups() {
  struct statfs root {};
  // On a pure v2 machine cgroup2 is itself mounted at this path, so it is ruled out here; a failed
  // statfs counts as not hybrid too.
  if (statfs("/sys/fs/cgroup", &root) != 0 || root.f_type == CGROUP2_SUPER_MAGIC) return false;
  // In mountinfo the filesystem type follows a lone " - ", so this matches a mount's type and not
  // a path that merely contains "cgroup2".
  return read_text("/proc/self/mountinfo").find(" - cgroup2 ") != std::string::npos;
}

}  // namespace

std::string why_runtime_cannot_run(const Runtime& runtime) {
  if (std::string(runtime.path).empty()) return std::string(runtime.name) + " is not installed";
  if (runtime.fails_on_hybrid_cgroups && hybrid_cgroups()) {
    return std::string(runtime.name) +
           " creates no container on this machine's hybrid cgroups (v1 controllers with a "
           "cgroup2 hierarchy beside them)";
  }
  return "";
}

void InPodman::set_up() {
  // GTEST_SKIP returns from this function only; a fixture's SetUp() that does more after calling
  // it must check for the skip itself.
  if (geteuid() != 0) GTEST_SKIP() << "running podman with its own storage needs root";
  const std::string unusable = why_runtime_cannot_run(runtime_);
  if (!unusable.empty()) GTEST_SKIP() << unusable;
  ASSERT_TRUE(scope_.enter());
  use_private_podman_config(dir_.path());
}

void InPodman::tear_down() {
  if (id_.empty()) return;
  // The result goes unchecked, so a container that was never created fails no test; a time of 0
  // leaves no grace period before the kill.
  podman({"rm", "--force", "--time", "0", id_});
  container_.reset();
}

Child InPodman::launch_podman(const std::vector<std::string>& args) const {
  return Child::launch(launching(podman_args(args)));
}

pid_t InPodman::container_pid(const std::string& container) const {
  const RunResult inspect = podman({"inspect", "--format", "{{.State.Pid}}", container});
  if (inspect.status != 0) return -1;
  const pid_t pid = static_cast<pid_t>(std::stol(inspect.out));
  // Podman reports pid 0 for a container that is not running; as -1 it cannot be mistaken for a
  // process.
  return pid > 0 ? pid : -1;
}

}  // namespace hbtest
