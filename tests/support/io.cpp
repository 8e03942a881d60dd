// SPDX-License-Identifier: MIT
#include "io.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace hbtest {

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()).count();
  // A negative timeout would make poll wait without limit, so a passed deadline becomes 0, which
  // still collects bytes already waiting.
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string read_with_deadline(int fd, size_t size, Duration timeout) {
  std::string bytes;
  if (fd < 0) return bytes;
  const auto deadline = Clock::now() + timeout;
  while (bytes.size() < size) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    // Never asks for more than is still missing, so later output stays in the descriptor for the
    // next call.
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file, like a timeout, returns the shorter text read so far.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string read_to_end(int fd, Duration timeout) {
  constexpr size_t kUpTo = 1 << 20;
  // Also stops at 1048576 bytes.
  return read_with_deadline(fd, kUpTo, timeout);
}

}  // namespace hbtest
