// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>

#include "ending.hpp"
#include "pause.hpp"

namespace heartbeat {
namespace {

constexpr int kStdout = STDOUT_FILENO;
constexpr int kNoTimeout = -1;
constexpr int64_t kFirstBackOffNs = 1000000;       // 1 ms
constexpr int64_t kLongestBackOffNs = 1000000000;  // 1 s

// Sleeps in poll until `fd` can take more bytes, or reports that it never
// will. Error and hang-up conditions count as ready: the next write then
// returns the error itself, which is what decides the outcome.
bool wait_until_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&entry, 1, kNoTimeout);
    if (ready > 0) {
      return (entry.revents & POLLNVAL) == 0;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// Some descriptors report that they can be written and then refuse the write
// again (a netlink socket whose peer is full, some FUSE files). Retrying at
// once would spin, so each refusal after a "ready" poll waits twice as long
// as the one before, up to a bound that keeps the line's delay short once the
// descriptor takes bytes again.
class BackOff {
 public:
  void after_refusal() {
    if (next_ns_ == 0) {
      next_ns_ = kFirstBackOffNs;
      return;
    }
    pause_for(next_ns_);
    next_ns_ = next_ns_ * 2 < kLongestBackOffNs ? next_ns_ * 2 : kLongestBackOffNs;
  }
  void after_progress() { next_ns_ = 0; }

 private:
  int64_t next_ns_ = 0;
};

}  // namespace

WriteOutcome write_whole(int fd, const char* data, size_t size) {
  BackOff back_off;
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<size_t>(written);
      back_off.after_progress();
      continue;
    }
    if (written == 0) {
      // A write of a non-empty buffer that moves nothing would only repeat
      // itself; treat it like any other failed write.
      return WriteOutcome::kFailed;
    }
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
        back_off.after_refusal();
        if (!wait_until_writable(fd)) {
          return WriteOutcome::kFailed;
        }
        continue;
      // A reset connection means the reader has gone, just as a broken pipe
      // does; the next write would fail with EPIPE anyway, a line later.
      case EPIPE:
      case ECONNRESET:
        return WriteOutcome::kBrokenPipe;
      default:
        return WriteOutcome::kFailed;
    }
  }
  return WriteOutcome::kWritten;
}

void write_line(const char* line, size_t size) {
  if (write_whole(kStdout, line, size) == WriteOutcome::kBrokenPipe) {
    end_by_broken_pipe();
  }
  // Every other failure (closed descriptor, full disk, file-size limit) loses
  // this line on purpose: there is nowhere to report it and the next line may
  // well get through.
}

}  // namespace heartbeat
