// SPDX-License-Identifier: MIT
#pragma once

// heartbeat under a profile, always in a sandbox of its own
// (support/pid_sandbox): a PID namespace, an unprivileged user, and two
// sentinel processes that show whether it signalled anything but itself. As
// root, a profile that confuses the program's idea of who it is could make
// one kill(-1, ...) stop the whole machine; in the sandbox it reaches the
// sentinels alone.

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "heartbeat.hpp"
#include "profile.hpp"

namespace hbtest {

// heartbeat under a profile in a sandbox of its own, and the processes there
// that it must leave alone. The launcher holds the program's stdin, stdout
// and stderr as given in `program`, and ends as heartbeat did.
class Sandboxed {
 public:
  static std::string unavailable_reason() {
    return geteuid() == 0 ? "" : "a PID namespace and an unprivileged user need root to set up";
  }

  Sandboxed(const Profile& profile, const LaunchOptions& program, bool as_pid1)
      : as_pid1_(as_pid1) {
    LaunchOptions hostile = under_profile(profile.options, program);
    LaunchOptions options = program;
    options.launcher.clear();
    options.binary = HEARTBEAT_PID_SANDBOX;
    options.args.clear();
    if (as_pid1) options.args.emplace_back("--as-pid1");
    options.args.emplace_back("--");
    options.args.push_back(hostile.binary);
    options.args.insert(options.args.end(), hostile.args.begin(), hostile.args.end());
    launcher_.emplace(Child::launch(options));
  }

  // The launcher ends as heartbeat did.
  Child& launcher() { return *launcher_; }

  // Finds heartbeat and the sentinels once they are all there.
  ::testing::AssertionResult find_processes() {
    const bool found = wait_until([&] {
      const auto first = children_of(launcher_->pid());
      if (first.size() != 1) return false;
      first_ = first.front();
      std::vector<pid_t> candidates = children_of(first_);
      heartbeat_ = as_pid1_ ? first_ : -1;
      sentinels_.clear();
      for (const pid_t pid : candidates) {
        if (name_of(pid).rfind("sentinel_", 0) == 0) {
          sentinels_.push_back(pid);
        } else if (!as_pid1_) {
          heartbeat_ = pid;
        }
      }
      // Until the exec, the program still runs as the sandbox.
      return sentinels_.size() == 2 && heartbeat_ > 0 &&
             name_of(heartbeat_).find("pid_sandbox") == std::string::npos;
    });
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the sandbox never held heartbeat and two sentinels";
  }

  // heartbeat's pid as this test sees it, once find_processes() has found it.
  pid_t heartbeat() const { return heartbeat_; }

  // Every process of the namespace that find_processes() found: the first
  // (heartbeat itself as PID 1), heartbeat and the sentinels.
  std::vector<pid_t> namespace_processes() const {
    std::vector<pid_t> all{first_};
    if (heartbeat_ != first_) all.push_back(heartbeat_);
    all.insert(all.end(), sentinels_.begin(), sentinels_.end());
    return all;
  }

  // Neither sentinel was stopped, ended or sent a signal, and the launcher,
  // a root process in heartbeat's process group, is not stopped. Asked while
  // heartbeat runs: the sentinels end with its namespace.
  ::testing::AssertionResult others_untouched() const {
    for (const pid_t sentinel : sentinels_) {
      const char state = process_state(sentinel);
      const uint64_t pending = pending_signals(sentinel);
      if (state != 'S' || pending != 0) {
        return ::testing::AssertionFailure()
               << name_of(sentinel) << " (pid " << sentinel << ") is in state " << state
               << " with signals pending 0x" << std::hex << pending;
      }
    }
    if (process_state(launcher_->pid()) == 'T') {
      return ::testing::AssertionFailure() << "the launcher in heartbeat's group was stopped";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static std::string name_of(pid_t pid) {
    std::string name = read_text(proc_path(pid, "comm"));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  std::optional<Child> launcher_;
  bool as_pid1_ = false;
  pid_t first_ = -1;
  pid_t heartbeat_ = -1;
  std::vector<pid_t> sentinels_;
};

// Ends heartbeat (not PID 1 of its sandbox) with SIGTERM and checks it went
// quietly, as expect_quiet_end_by_term() does for a process of its own.
inline void expect_quiet_end_by_term(Sandboxed& sandbox) {
  ASSERT_EQ(kill(sandbox.heartbeat(), SIGTERM), 0);
  EXPECT_TRUE(ends_as(sandbox.launcher(), "killed by SIGTERM"));
  EXPECT_EQ(sandbox.launcher().rest_of_stdout(), "");
  EXPECT_EQ(sandbox.launcher().rest_of_stderr(), "");
}

// A table of cases, each with the `rules` of its profile, run in the sandbox;
// skipped, with the reason, where either cannot be had here.
template <typename Case>
class UnderProfile : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!Sandboxed::unavailable_reason().empty()) GTEST_SKIP() << Sandboxed::unavailable_reason();
    profile_ = profile_of(this->GetParam().rules);
    if (!profile_.unavailable.empty()) GTEST_SKIP() << profile_.unavailable;
  }
  Profile profile_;
};

// The profile of a case that is not a table's, or the reason it cannot be had
// here (empty when it can).
inline std::string unavailable_here(const Profile& profile) {
  if (!Sandboxed::unavailable_reason().empty()) return Sandboxed::unavailable_reason();
  return profile.unavailable;
}

}  // namespace hbtest
