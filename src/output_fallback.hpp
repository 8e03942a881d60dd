// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "output.hpp"

namespace heartbeat {

// Goes on with a write of `size` bytes of `data` to `fd` that did not take
// them all: `written` is what that write returned, and `error` the errno it
// left where it failed. Continues short writes, retries when a signal
// interrupts, and waits between tries while a non-blocking descriptor is
// full. Where it returns `kReaderGone`, errno still holds the error that
// said so: it returns right after that write.
WriteOutcome go_on_writing(int fd, const char* data, size_t size, ssize_t written, int error);

}  // namespace heartbeat
