// SPDX-License-Identifier: MIT
// What a standard descriptor is, asked only once a write to it has failed.
#include "descriptor_kind.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace heartbeat {
namespace {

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
  kPipe,
  kSocket,
  kOther,
  kUnknown,
};

Kind kind_of_mode(unsigned mode) {
  if ((mode & S_IFMT) == 0) {
    return Kind::kUnknown;
  }
  if (S_ISFIFO(mode)) {
    return Kind::kPipe;
  }
  return S_ISSOCK(mode) ? Kind::kSocket : Kind::kOther;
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

}  // namespace

bool has_a_reader_that_can_go(int fd) { return kind_of(fd) != Kind::kOther; }

}  // namespace heartbeat
