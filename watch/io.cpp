// SPDX-License-Identifier: MIT
#include "io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace hbtest {

int remaining_ms(Clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left gives 0 and poll returns at once.
  const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string read_with_deadline(int fd, size_t size, Duration timeout) {
  std::string bytes;
  if (fd < 0) return bytes;
  const auto deadline = Clock::now() + timeout;
  while (bytes.size() < size) {
    pollfd entry{fd, POLLIN, 0};
    // The wait is worked out anew each round, so interruptions don't extend it. Past the deadline
    // it is 0, yet bytes already waiting are still read.
    const int ready = poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    // Never takes bytes beyond `size`: for 5000, a full 4096 is followed by at most 904.
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file and errors alike return what was gathered so far.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string read_to_end(int fd, Duration timeout) {
  // Reading also stops at 1 MiB, even before end of file.
  constexpr size_t kUpTo = 1 << 20;
  return read_with_deadline(fd, kUpTo, timeout);
}

size_t fill_pipe(int write_end, bool leave_non_blocking) {
  const int flags = fcntl(write_end, F_GETFL);
  if (flags < 0 || fcntl(write_end, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  const std::string filler(4096, 'x');
  size_t stuffed = 0;
  // Non-blocking mode makes the write to a full pipe fail, which ends the loop, instead of
  // hanging.
  for (ssize_t n; (n = write(write_end, filler.data(), filler.size())) > 0;) {
    stuffed += static_cast<size_t>(n);
  }
  if (!leave_non_blocking) {
    // Putting back flags that were just read cannot fail on a valid
    // descriptor.
    (void)fcntl(write_end, F_SETFL, flags);
  }
  return stuffed;
}

}  // namespace hbtest
