// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child.hpp"

namespace hbtest {

// Confines to the test what a container engine it starts would otherwise
// leave on the machine:
// - the test process gets its own mount namespace with fresh tmpfs over /run
//   /var/lib/containers and /var/tmp, so what engines keep at fixed paths
//   there (shim sockets, the runtime's state, network databases, the image
//   copy cache, unpacked archives) is private and goes with the test;
// - the test process becomes a subreaper, so the daemons that engines detach
//   (shims, conmon) are its children, and are killed and reaped at the end;
// - the cgroup named `cgroup`, and any named to also_remove_cgroup(), are
//   removed from every hierarchy at the end.
// Needs root; the test process must not have started other children it
// still wants to reap itself when the scope ends.
class EngineScope {
 public:
  explicit EngineScope(std::string cgroup) : cgroup_(std::move(cgroup)) {}
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
  ~EngineScope();

  ::testing::AssertionResult enter();

  // A cgroup the engine made at a place of its own choosing, such as
  // podman's parent of the pods it creates, to remove at the end too, after
  // those named before it.
  void also_remove_cgroup(const std::string& name) { cgroups_.push_back(name); }

 private:
  std::string cgroup_;
  std::vector<std::string> cgroups_;
  int original_mounts_ = -1;  // the test's own mount namespace, to return to
  bool entered_ = false;
};

// Where a private containerd keeps everything of its own.
struct ContainerdPaths {
  std::string root;
  std::string state;
  std::string temp;
  std::string socket;
};

// The start of a private containerd's config (version 2): its own folders
// and socket, and none of the plugins that would reach the machine's own
// paths (/opt) or need a file system the tests never use, nor those in
// `also_disabled`. Sections a test needs may follow it.
std::string containerd_config(const ContainerdPaths& paths,
                              const std::vector<std::string>& also_disabled);

// Starts a daemon (containerd, dockerd) with its stdout and stderr in `log`,
// which a failing test shows.
Child launch_daemon(const char* binary, std::vector<std::string> args, const std::string& log);

// The names of the network interfaces the process sees.
std::vector<std::string> network_interfaces(pid_t pid);

// Podman with its storage, state and configuration in `dir`, never the
// machine's: writes its configuration there and points the environment at it.
void use_private_podman_config(const std::string& dir);
// A podman command line for `args` with that storage and the runtime at
// `runtime` (podman would otherwise pick crun where it is installed).
std::vector<std::string> private_podman(const std::string& podman, const std::string& dir,
                                        const std::string& runtime,
                                        const std::vector<std::string>& args);

// dockerd's arguments to keep its data, state, socket (`dir`/docker.sock) and
// configuration in `dir`, on the containerd at `containerd_socket`, with no
// network set-up and its containers' cgroups under /`cgroup`; its
// configuration file is written too.
std::vector<std::string> private_dockerd_args(const std::string& dir,
                                              const std::string& containerd_socket,
                                              const std::string& cgroup);

}  // namespace hbtest
