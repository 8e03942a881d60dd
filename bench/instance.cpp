// SPDX-License-Identifier: MIT
#include "instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "watch/proc.hpp"

namespace hbbench {
namespace {

// The calls an idle peer may sleep in; pause exists only on some
// architectures.
constexpr long kSleepCalls[] = {
    SYS_clock_nanosleep,
    SYS_nanosleep,
#ifdef SYS_pause
    SYS_pause,
#endif
};

// State S alone would also fit a process blocked on a pipe or waiting for a child; the system call
// tells a real pause from those.
bool in_a_sleep_call(pid_t pid) {
  const long call = hbtest::current_syscall(pid);
  return std::find(std::begin(kSleepCalls), std::end(kSleepCalls), call) != std::end(kSleepCalls);
}

}  // namespace

Instance::Instance(const Command& command, int stdout_fd) {
  hbtest::LaunchOptions options;
  // at() throws on an empty argv, before the begin() + 1 below could step past the end.
  options.binary = command.argv.at(0);
  options.args.assign(command.argv.begin() + 1, command.argv.end());
  options.stdout_fd = stdout_fd >= 0 ? stdout_fd : hbtest::kDevNull;
  // Shares the bench's own stderr, so an instance's error messages reach the user.
  options.stderr_fd = STDERR_FILENO;
  child_.emplace(hbtest::Child::launch(options));
}

void Instance::wait_exit() {
  // Does nothing once kill_and_reap has dropped the child.
  if (child_ && !child_->wait_exit(std::chrono::seconds(10))) {
    throw std::runtime_error("still running: " + std::to_string(child_->pid()));
  }
}

std::vector<pid_t> Instance::processes() const {
  std::vector<pid_t> members;
  for (const auto& entry : hbtest::all_processes()) {
    // A zombie has ended but keeps its entry until it is reaped; counted, it would spoil the
    // comparison with Command::processes.
    if (entry.group == pid() && entry.state != 'Z') members.push_back(entry.pid);
  }
  return members;
}

std::string read_some(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  // A signal restarts the wait with the full timeout.
  do {
    ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return {};
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

bool wait_until_idle(const Instance& instance, const Command& command,
                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto members = instance.processes();
    bool idle = static_cast<int>(members.size()) == command.processes;
    bool sleeping = false;
    for (pid_t member : members) {
      idle = idle && hbtest::process_state(member) == 'S';
      // One process in a sleep call is enough: the shell waits for its child while the child
      // sleeps. With no processes at all this stays false, so a dead instance is not idle.
      sleeping = sleeping || in_a_sleep_call(member);
    }
    if (idle && sleeping) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace hbbench
