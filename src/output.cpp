// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "signals.hpp"

namespace heartbeat {
namespace {

constexpr int kStdout = STDOUT_FILENO;
constexpr int kNoTimeout = -1;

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

}  // namespace

WriteOutcome write_whole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<size_t>(written);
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
        if (!wait_until_writable(fd)) {
          return WriteOutcome::kFailed;
        }
        continue;
      case EPIPE:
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
