// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace hbbench {

using Clock = std::chrono::steady_clock;

// One command under measurement, e.g. heartbeat or the shell one-liner.
struct Command {
  std::string name;
  std::vector<std::string> argv;
  bool writes_start_line = true;
  int processes = 1;  // how many processes one idle instance consists of
};

// A running instance, launched the way the tests launch a process: in its
// own process group, so that the whole group (the shell and its sleep child,
// say) is killed and reaped together.
class Instance {
 public:
  // Starts `command` with stdout on `stdout_fd` (-1: /dev/null).
  Instance(const Command& command, int stdout_fd);

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // Every live process of the instance's group.
  std::vector<pid_t> processes() const;
  // Waits for the instance's first process to end by itself, and reaps it.
  void wait_exit();
  void kill_and_reap() { child_.reset(); }

 private:
  std::optional<hbtest::Child> child_;
};

// Waits up to `timeout` for anything to read, then returns what one read gave
// (empty at the deadline or at end of file).
std::string read_some(int fd, std::chrono::milliseconds timeout);

// Waits until the instance has all its processes and all of them sleep.
bool wait_until_idle(const Instance& instance, const Command& command,
                     std::chrono::milliseconds timeout);

}  // namespace hbbench
