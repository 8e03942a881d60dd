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

// One poll for room, with no timeout, where no sleep can be had: true where
// it says `fd` takes bytes or has an error to give (the next write then
// returns the error itself). What poll answers is only a hint: a profile can
// answer it at once with nothing ready.
bool poll_says_room(int fd);

}  // namespace heartbeat
