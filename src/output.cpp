// SPDX-License-Identifier: MIT
// Writing one whole line: the back-off, and the broken-pipe rule.
#include "output.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ending.hpp"
#include "pause.hpp"

namespace heartbeat {
namespace {

constexpr int kStdout = STDOUT_FILENO;
constexpr int kNoTimeout = -1;
constexpr int64_t kFirstBackOffNs = 1000000;       // 1 ms
constexpr int64_t kLongestBackOffNs = 1000000000;  // 1 s

enum class Room {
  kMaybe,    // poll says the descriptor takes bytes, or has an error to give
  kNever,    // the descriptor is not open
  kUnknown,  // poll returned without saying (refused, interrupted, answered 0)
};

// One poll, with no timeout, until `fd` can take more bytes. Error and hang-up
// conditions count as room: the next write then returns the error itself,
// which is what decides the outcome. What poll answers is only a hint: a
// profile can answer it at once with nothing ready, so it is never simply
// called again.
Room poll_for_room(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  if (poll(&entry, 1, kNoTimeout) <= 0 || entry.revents == 0) {
    return Room::kUnknown;
  }
  return (entry.revents & POLLNVAL) == 0 ? Room::kMaybe : Room::kNever;
}

// Waits before a write refused with EAGAIN is tried again. Some descriptors
// report that they can be written and then refuse the write again (a netlink
// socket whose peer is full, some FUSE files); retrying at once would spin,
// so each refusal in a row after the first waits twice as long as the one
// before, up to a bound that keeps the line's delay short once the descriptor
// takes bytes again. A poll that comes back without room takes a step of the
// same timed retries, from the first refusal on.
class BackOff {
 public:
  bool wait_for_room(int fd) {
    if (next_ns_ != 0) {
      pause_for(next_ns_);
    }
    const Room room = poll_for_room(fd);
    if (room == Room::kUnknown && next_ns_ == 0) {
      pause_for(kFirstBackOffNs);
    }
    next_ns_ = next_ns_ == 0 ? kFirstBackOffNs : next_ns_ * 2;
    next_ns_ = next_ns_ < kLongestBackOffNs ? next_ns_ : kLongestBackOffNs;
    return room != Room::kNever;
  }
  void after_progress() { next_ns_ = 0; }

 private:
  int64_t next_ns_ = 0;
};

// The head of the kernel's struct statx, the same on every architecture, up
// to the file type; the kernel fills the whole 256 bytes. Asked of the kernel
// directly, as the C library's fstat would first make a call of its own; that
// one, with its layout conversion, serves only where statx gives no type.
constexpr size_t kKernelStatxSize = 256;
constexpr size_t kKernelStatxHeadSize = 30;
struct KernelStatx {
  uint32_t mask;
  uint32_t blksize;
  uint64_t attributes;
  uint32_t nlink;
  uint32_t uid;
  uint32_t gid;
  uint16_t mode;
  uint16_t unused[(kKernelStatxSize - kKernelStatxHeadSize) / sizeof(uint16_t)];
};
static_assert(sizeof(KernelStatx) == kKernelStatxSize);
constexpr unsigned kStatxType = 0x1;  // STATX_TYPE

enum class Kind {
  kReaderEnded,  // a pipe or a socket
  kOther,
  kUnknown,
};

Kind kind_of_mode(unsigned mode) {
  if ((mode & S_IFMT) == 0) {
    return Kind::kUnknown;
  }
  return S_ISFIFO(mode) || S_ISSOCK(mode) ? Kind::kReaderEnded : Kind::kOther;
}

// Asked of the kernel by statx first; the type counts only where the kernel
// says it filled it in, as a profile may answer the call with success and
// leave the buffer as it was.
Kind kind_of(int fd) {
  KernelStatx status{};
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, kStatxType, &status) == 0 &&
      (status.mask & kStatxType) != 0) {
    return kind_of_mode(status.mode);
  }
  struct stat fallback {};
  if (fstat(fd, &fallback) != 0) {
    return Kind::kUnknown;
  }
  return kind_of_mode(fallback.st_mode);
}

// EPIPE and ECONNRESET mean the reader has gone only on a pipe or a socket. A
// file system may answer a write to a file with either error too (a FUSE
// daemon can return any); that is an ordinary failed write. Where the kind
// cannot be told (a kernel before statx, a profile refusing both calls), the
// error itself says the reader has gone, as it does in the common case.
WriteOutcome outcome_of_reader_gone_error(int fd) {
  return kind_of(fd) == Kind::kOther ? WriteOutcome::kFailed : WriteOutcome::kBrokenPipe;
}

}  // namespace

WriteOutcome write_whole(int fd, const char* data, size_t size) {
  BackOff back_off;
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      // A count above what was asked (a supervisor answering for the kernel)
      // is taken as the whole rest written, never as a size to wrap round.
      const size_t taken =
          static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size;
      data += taken;
      size -= taken;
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
        if (!back_off.wait_for_room(fd)) {
          return WriteOutcome::kFailed;
        }
        continue;
      // A reset connection means the reader has gone, just as a broken pipe
      // does; the next write would fail with EPIPE anyway, a line later.
      case EPIPE:
      case ECONNRESET:
        return outcome_of_reader_gone_error(fd);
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
