// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "child.hpp"
#include "watch/proc.hpp"

namespace hbtest {

// A program run under strace: `strace_args` are strace's own options, the
// program and its launcher follow "--". strace is the launched Child and ends
// the way the traced program ends; the traced program is its one child.
class Traced {
 public:
  Traced(std::vector<std::string> strace_args, const LaunchOptions& program)
      : strace_(Child::launch(command(std::move(strace_args), program))) {}
  Traced(const Traced&) = delete;
  Traced& operator=(const Traced&) = delete;
  // Killing strace would only detach the traced program, so that goes first;
  // strace then exits by itself and its Child reaps it.
  ~Traced() { signal_program(SIGKILL); }

  Child& strace() { return strace_; }
  // The traced program once strace has started it; -1 before.
  pid_t program() const {
    const auto children = children_of(strace_.pid());
    return children.size() == 1 ? children.front() : -1;
  }
  void signal_program(int signo) const {
    for (const pid_t traced : children_of(strace_.pid())) kill(traced, signo);
  }

 private:
  static LaunchOptions command(std::vector<std::string> strace_args, const LaunchOptions& program) {
    LaunchOptions options = program;
    options.launcher.clear();
    options.binary = HEARTBEAT_STRACE;
    options.args = std::move(strace_args);
    options.args.emplace_back("--");
    options.args.insert(options.args.end(), program.launcher.begin(), program.launcher.end());
    options.args.push_back(program.binary);
    options.args.insert(options.args.end(), program.args.begin(), program.args.end());
    return options;
  }

  Child strace_;
};

}  // namespace hbtest
