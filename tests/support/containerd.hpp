// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "engine.hpp"
#include "scratch.hpp"

namespace hbtest {

// A containerd of the test's own: root, state, socket, config and log in
// `dir`, driven by ctr in the namespace the kubelet uses (k8s.io). Stopped,
// and everything it started ended, whatever the test's outcome; the test
// enters an EngineScope first.
class PrivateContainerd {
 public:
  explicit PrivateContainerd(const ScratchDir& dir) : dir_(dir) {}
  PrivateContainerd(const PrivateContainerd&) = delete;
  PrivateContainerd& operator=(const PrivateContainerd&) = delete;
  PrivateContainerd(PrivateContainerd&&) = delete;
  PrivateContainerd& operator=(PrivateContainerd&&) = delete;
  ~PrivateContainerd() { stop(); }

  // Its folders and socket, for the start of its config (containerd_config).
  [[nodiscard]] ContainerdPaths paths() const;
  // Starts it with `config` and waits until ctr reaches it.
  [[nodiscard]] ::testing::AssertionResult start(const std::string& config,
                                                 Duration timeout = kDeadline);
  // Ends it with SIGTERM; one still running after `timeout` is killed with
  // its process group.
  void stop(Duration timeout = kDeadline);
  [[nodiscard]] bool running() const { return daemon_.has_value(); }

  [[nodiscard]] std::string socket() const { return dir_ / "containerd.sock"; }
  [[nodiscard]] std::string log() const;
  // A ctr command line for this containerd.
  [[nodiscard]] std::vector<std::string> ctr_args(const std::vector<std::string>& args) const;
  // Its result may go unread: a take-down runs it for what it does alone.
  RunResult ctr(const std::vector<std::string>& args,  // NOLINT(modernize-use-nodiscard)
                Duration timeout = kDeadline) const {
    return run_command(ctr_args(args), timeout);
  }
  // Imports an image archive as a node is given one, with the native
  // snapshotter, the one the private configs keep.
  [[nodiscard]] ::testing::AssertionResult import(const std::string& archive) const;

 private:
  const ScratchDir& dir_;
  std::optional<Child> daemon_;
};

}  // namespace hbtest
