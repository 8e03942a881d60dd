// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "child.hpp"
#include "scratch.hpp"

namespace hbtest {

// A file on a FUSE file system whose writes are answered by `script` (see
// support/scripted_fuse.cpp). The daemon mounts it in a mount namespace of its
// own and is killed with the test, which takes the mount with it.
class FuseFile {
 public:
  // Why FUSE cannot be used here, or empty where it can.
  static std::string unavailable_reason() {
    if (std::string(HEARTBEAT_SCRIPTED_FUSE).empty()) {
      return "the FUSE daemon was not built: it needs pkg-config and libfuse3-dev";
    }
    if (geteuid() != 0) return "mounting a FUSE file system in a mount namespace needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
    return {};
  }

  // Starts the daemon and opens the file for writing; false if either fails.
  bool start(const std::string& script) {
    LaunchOptions options;
    options.binary = HEARTBEAT_SCRIPTED_FUSE;
    options.args = {scratch_.path().string(), script};
    daemon_.emplace(Child::launch(options));
    if (daemon_->read_stdout(6) != "ready\n") return false;
    const std::string path =
        "/proc/" + std::to_string(daemon_->pid()) + "/root" + scratch_.path().string() + "/out";
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
  }

  FuseFile() = default;
  FuseFile(const FuseFile&) = delete;
  FuseFile& operator=(const FuseFile&) = delete;
  // The daemon goes first: closing the file asks it to flush, which would
  // wait for ever on a stopped daemon.
  ~FuseFile() {
    daemon_.reset();
    if (fd_ >= 0) close(fd_);
  }

  int fd() const { return fd_; }
  Child& daemon() { return *daemon_; }

  // The next line the daemon logged ("write SIZE: REPLY"), or "" at the
  // deadline.
  std::string next_log_line(Duration timeout = kDeadline) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
      const std::string got =
          daemon_->read_stdout(1, std::chrono::duration_cast<Duration>(deadline - Clock::now()));
      if (got.empty()) return "";
      line += got;
    }
    line.pop_back();
    return line;
  }

 private:
  ScratchDir scratch_;
  std::optional<Child> daemon_;
  int fd_ = -1;
};

}  // namespace hbtest
