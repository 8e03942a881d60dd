// SPDX-License-Identifier: MIT
#include "instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "watch/proc.hpp"

namespace hbbench {
namespace {

constexpr long kPause = 34;
constexpr long kNanosleep = 35;
constexpr long kClockNanosleep = 230;

}  // namespace

Instance::Instance(const Command& command, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  std::vector<std::string> args = command.argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + command.argv[0]);
  }
}

Instance::Instance(Instance&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Instance::~Instance() { kill_and_reap(); }

std::vector<pid_t> Instance::processes() const {
  std::vector<pid_t> members;
  for (const auto& entry : hbtest::all_processes()) {
    if (entry.group == pid_ && entry.state != 'Z') members.push_back(entry.pid);
  }
  return members;
}

void Instance::kill_and_reap() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string read_some(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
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
      const long call = hbtest::current_syscall(member);
      sleeping = sleeping || call == kClockNanosleep || call == kNanosleep || call == kPause;
    }
    if (idle && sleeping) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace hbbench
