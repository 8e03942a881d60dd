// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "watch/io.hpp"

namespace hbtest {

// How long any single condition may take to come true before a test fails.
inline constexpr Duration kDeadline{5000};

// Where one of the child's standard descriptors comes from.
inline constexpr int kCapture = -100;  // a fresh pipe whose reading end the test keeps
inline constexpr int kDevNull = -101;  // /dev/null
inline constexpr int kClosed = -1;     // not open at all

struct LaunchOptions {
  // A command that runs the binary, such as an emulator: launcher + binary +
  // args. Empty: the binary is executed itself.
  std::vector<std::string> launcher;
  std::string binary;
  std::vector<std::string> args;                // after argv[0]
  std::optional<std::vector<std::string>> env;  // nullopt: the test's own
  int stdin_fd = kDevNull;
  int stdout_fd = kCapture;
  int stderr_fd = kCapture;
  std::vector<int> ignored;  // set to SIG_IGN before exec
  std::vector<int> blocked;  // in the signal mask at exec
  // Sent by the child to itself just before exec, so that they are pending
  // when the program starts; list them in `blocked` too.
  std::vector<int> pending;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> stack_limit;  // RLIMIT_STACK at exec, in bytes
  // Off: the same stack and memory layout at every launch (the kernel's
  // random padding below the stack otherwise takes up to 8 KiB of its limit).
  bool address_randomization = true;
  // Starts a new session whose controlling terminal is stdin, as a login
  // shell's job would have.
  bool stdin_is_controlling_terminal = false;
};

// A launched process, the leader of a process group of its own. The
// destructor kills that group and reaps the process unless a test has already
// seen it end, so no test leaves a process behind, even on failure.
class Child {
 public:
  static Child launch(const LaunchOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // Reads exactly `size` bytes of captured stdout, or what arrived before the
  // deadline.
  std::string read_stdout(size_t size, Duration timeout = kDeadline);
  // Reads captured stdout/stderr to end of file (the process has ended).
  std::string rest_of_stdout(Duration timeout = kDeadline);
  std::string rest_of_stderr(Duration timeout = kDeadline);

  // The wait status once the process has ended, or nullopt at the deadline.
  std::optional<int> wait_exit(Duration timeout = kDeadline);

  void signal(int signo) const;

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// "exited with N" or "killed by SIGNAME", for readable expectations.
std::string describe_wait_status(int status);
std::string signal_name(int signo);

bool wait_until(const std::function<bool()>& condition, Duration timeout = kDeadline);

}  // namespace hbtest

namespace hbtest {

struct RunResult {
  std::optional<int> status;  // nullopt: killed at the deadline
  std::string out;
  std::string err;
};

// Runs a command to its end, collecting stdout and stderr; a command still
// running at the deadline is killed.
RunResult run_command(const std::vector<std::string>& argv, Duration timeout = kDeadline);

}  // namespace hbtest
