// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child.hpp"
#include "engine.hpp"
#include "scratch.hpp"

namespace hbtest {

// An OCI runtime podman is told to use, and what it needs of the machine.
struct Runtime {
  const char* name;
  const char* path;  // empty: not installed
  bool fails_on_hybrid_cgroups;
};

inline constexpr Runtime kRuntimes[] = {
    {"runc", HEARTBEAT_RUNC, false},
    {"crun", HEARTBEAT_CRUN, true},
};

inline void PrintTo(const Runtime& runtime, std::ostream* out) { *out << runtime.name; }

// Why the runtime cannot run a container here, or empty.
std::string why_runtime_cannot_run(const Runtime& runtime);

// Podman with storage, state and configuration of the test's own (see
// use_private_podman_config), the given runtime, and the machine's leftovers
// confined by an EngineScope. A fixture calls set_up() and tear_down() from
// its own SetUp() and TearDown().
class InPodman {
 protected:
  explicit InPodman(const Runtime& runtime) : runtime_(runtime) {}

  // Skips where podman cannot run the runtime's containers here.
  void set_up();
  // Removes the container named `id_`, if any, and ends what it left.
  void tear_down();

  std::vector<std::string> podman_args(const std::vector<std::string>& args) const {
    return private_podman(HEARTBEAT_PODMAN, dir_.path(), runtime_.path, args);
  }

  RunResult podman(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return run_command(podman_args(args), timeout);
  }

  // A podman command started in the background, its output captured.
  Child launch_podman(const std::vector<std::string>& args) const;

  // The process of a running container as the machine sees it, or -1.
  pid_t container_pid(const std::string& container) const;

  Runtime runtime_;
  ScratchDir dir_;
  std::string id_ = "heartbeat-test-" + std::to_string(getpid());
  EngineScope scope_{id_};
  std::optional<Child> container_;
};

}  // namespace hbtest
