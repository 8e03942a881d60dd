// SPDX-License-Identifier: MIT
#include "child.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "fds.hpp"

namespace hbtest {
namespace {

constexpr int kLastSignal = 64;
constexpr int kExecFailedStatus = 127;
constexpr Duration kPollStep{5};

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + strerror(errno));
  }
}

// Runs in the forked child: only plain system calls from here to exec.
[[noreturn]] void exec_child(const LaunchOptions& options, pid_t parent, const int (&fds)[3],
                             char* const* argv, char* const* envp) {
  // Park the sources above the standard range first, so that moving one into
  // place never overwrites another that is still to be moved.
  int parked[3];
  for (int target = 0; target < 3; ++target) {
    parked[target] = fds[target] < 0 ? -1 : fcntl(fds[target], F_DUPFD, 10);
  }
  for (int target = 0; target < 3; ++target) {
    if (parked[target] < 0) {
      close(target);
    } else {
      dup2(parked[target], target);
    }
  }
  close_range(3, ~0U, 0);

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int signo = 1; signo <= kLastSignal; ++signo) {
    sigaction(signo, &dfl, nullptr);
  }
  for (int signo : options.ignored) {
    sigaction(signo, &ign, nullptr);
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int signo : options.blocked) {
    sigaddset(&mask, signo);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // Pending signals survive exec, so the program meets them at its very start.
  for (int signo : options.pending) {
    kill(getpid(), signo);
  }

  if (options.stdin_is_controlling_terminal) {
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  } else {
    // A group of its own in the test's session, whose parent (the test) is in
    // another group of that session: the group is then never orphaned, and
    // the kernel delivers job-control stops to it even where the test itself
    // runs in an orphaned group (under setsid, or as a container's process).
    setpgid(0, 0);
  }
  // Dies with the test, even when the test is killed before it can clean up.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) {
    _exit(kExecFailedStatus);
  }
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.address_randomization) {
    personality(ADDR_NO_RANDOMIZE);
  }
  if (options.stack_limit) {
    const rlimit limit{*options.stack_limit, *options.stack_limit};
    setrlimit(RLIMIT_STACK, &limit);
  }
  execve(argv[0], argv, envp);
  _exit(kExecFailedStatus);
}

}  // namespace

Child Child::launch(const LaunchOptions& options) {
  int stdout_read = -1;
  int stderr_read = -1;
  int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  check(dev_null >= 0, "open /dev/null");
  auto resolve = [&](int wanted, int& read_end) {
    if (wanted == kCapture) {
      Ends ends = make_pipe();
      read_end = ends.reader.release();
      return ends.writer.release();
    }
    if (wanted == kDevNull) return dev_null;
    return wanted;
  };
  int stdin_unused = -1;
  const int fds[3] = {resolve(options.stdin_fd, stdin_unused),
                      resolve(options.stdout_fd, stdout_read),
                      resolve(options.stderr_fd, stderr_read)};

  std::vector<std::string> arg_strings = options.launcher;
  arg_strings.push_back(options.binary);
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (options.env) {
    env_strings = *options.env;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  const pid_t parent = getpid();
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    exec_child(options, parent, fds, argv.data(), options.env ? envp.data() : environ);
  }
  Child child(pid);
  child.stdout_fd_ = stdout_read;
  child.stderr_fd_ = stderr_read;
  // The child holds its own copies now; the test keeps only the reading ends.
  if (options.stdout_fd == kCapture) close(fds[1]);
  if (options.stderr_fd == kCapture) close(fds[2]);
  close(dev_null);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      stdout_fd_(other.stdout_fd_),
      stderr_fd_(other.stderr_fd_) {
  other.pid_ = -1;
  other.stdout_fd_ = -1;
  other.stderr_fd_ = -1;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    // The whole group, so that what the child started (a traced process under
    // strace, PID 1 of a namespace under unshare) goes with it; the child
    // itself too, in case it had not yet made its group when the test ended.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
}

std::string Child::read_stdout(size_t size, Duration timeout) {
  return read_with_deadline(stdout_fd_, size, timeout);
}

std::string Child::rest_of_stdout(Duration timeout) { return read_to_end(stdout_fd_, timeout); }

std::string Child::rest_of_stderr(Duration timeout) { return read_to_end(stderr_fd_, timeout); }

std::optional<int> Child::wait_exit(Duration timeout) {
  if (reaped_) throw std::logic_error("wait_exit called twice");
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  check(pidfd >= 0, "pidfd_open");
  pollfd entry{pidfd, POLLIN, 0};
  const auto deadline = Clock::now() + timeout;
  int ready = 0;
  do {
    ready = poll(&entry, 1, remaining_ms(deadline));
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  check(waitpid(pid_, &status, 0) == pid_, "waitpid");
  reaped_ = true;
  return status;
}

void Child::signal(int signo) const { check(kill(pid_, signo) == 0, "kill"); }

std::string signal_name(int signo) {
  if (signo >= SIGRTMIN && signo <= SIGRTMAX) return "RT" + std::to_string(signo);
  const char* abbrev = sigabbrev_np(signo);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signo);
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by " + signal_name(WTERMSIG(status));
  return "unknown status " + std::to_string(status);
}

bool wait_until(const std::function<bool()>& condition, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace hbtest

namespace hbtest {

RunResult run_command(const std::vector<std::string>& argv, Duration timeout) {
  LaunchOptions options;
  options.binary = argv.at(0);
  options.args.assign(argv.begin() + 1, argv.end());
  Child child = Child::launch(options);
  RunResult result;
  const auto deadline = Clock::now() + timeout;
  // Drain both streams as they come, so that a chatty command never blocks
  // on a full pipe.
  pollfd streams[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const int ready = poll(streams, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int which = 0; which < 2; ++which) {
      if (streams[which].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(streams[which].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[which]->append(buffer, static_cast<size_t>(got));
      } else {
        streams[which].fd = -1;
        --open_streams;
      }
    }
  }
  result.status = child.wait_exit(std::chrono::duration_cast<Duration>(deadline - Clock::now()));
  return result;
}

}  // namespace hbtest
