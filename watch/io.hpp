// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

#include <chrono>
#include <string>

namespace hbtest {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// Milliseconds from now to `deadline`, never negative: a timeout for poll.
int remaining_ms(Clock::time_point deadline);

// Reads from `fd` until `size` bytes or the deadline, whichever comes first.
std::string read_with_deadline(int fd, size_t size, Duration timeout);
// Reads until end of file or the deadline.
std::string read_to_end(int fd, Duration timeout);

// Writes to a pipe until it can take no more, and returns how many bytes that
// took; the descriptor's blocking mode is left as it was, or non-blocking
// where `leave_non_blocking` says so (0 where that cannot be set).
size_t fill_pipe(int write_end, bool leave_non_blocking = false);

}  // namespace hbtest
