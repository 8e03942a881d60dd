// SPDX-License-Identifier: MIT
#pragma once

#include <utility>

namespace hbtest {

// Owns one descriptor and closes it when it goes, so that no descriptor
// outlives the test or measurement that opened it, even on failure.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Two connected descriptors: what is written to `writer` is read from
// `reader`. Both are closed on exec; a child gets one by being handed it.
struct Ends {
  Fd reader;
  Fd writer;
};

// Each throws std::runtime_error where the kernel refuses.
Ends make_pipe();
Ends make_socketpair(int type);
// A pseudo-terminal: `writer` is its terminal side, `reader` the master that
// shows what was written there. Raw mode shows the bytes exactly as written;
// otherwise the line discipline turns each line feed into CR LF, as a user's
// terminal does.
enum class TerminalMode { kCooked, kRaw };
Ends open_terminal(TerminalMode mode);

}  // namespace hbtest
