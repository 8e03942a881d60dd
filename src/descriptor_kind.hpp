// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Whether `fd` is a pipe or socket, whose failed write with an error that
// means a reader has gone (EPIPE, ECONNRESET, ECONNREFUSED, ENOTCONN) says
// that it has. A file system may answer a write to a file with any of them (a
// FUSE daemon can return any error); that is an ordinary failed write. Where
// the kind cannot be told (a kernel before statx, a profile refusing both
// calls), the error itself decides, as it does in the common case. Asked
// only once a write has failed so.
bool has_a_reader_that_can_go(int fd);

}  // namespace heartbeat
