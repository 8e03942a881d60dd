// SPDX-License-Identifier: MIT
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

namespace heartbeat {

// The waits before a write refused again and again is tried once more: the
// first, and the longest that doubling it reaches.
inline constexpr int64_t kFirstBackOffNs = 1'000'000;
inline constexpr int64_t kLongestBackOffNs = 1'000'000'000;

enum class WriteOutcome {
  kWritten,
  // An error that means the reader has gone where the descriptor is a pipe or
  // a socket (means_reader_gone).
  kReaderGone,
  kFailed,
};

// EPIPE, ECONNRESET, ECONNREFUSED or ENOTCONN from a write.
constexpr bool means_reader_gone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ECONNREFUSED || error == ENOTCONN;
}

// Writes every byte of `data` to `fd`: continues short writes, retries when a
// signal interrupts, and waits between tries while a non-blocking descriptor
// is full. Any error other than one that means the reader has gone gives up
// on the rest.
WriteOutcome write_whole(int fd, const char* data, size_t size);

// Writes one line to standard output. A reader that has gone ends the process
// by SIGPIPE; any other failure loses the line without a word.
void write_line(const char* line, size_t size);

template <size_t N>
void write_line(const char (&line)[N]) {
  write_line(line, N - 1);
}

}  // namespace heartbeat
