// SPDX-License-Identifier: MIT
// The wait with no end, for when no timed wait can be trusted.
#include "endless_wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "self.hpp"
#include "signal_mask.hpp"

namespace heartbeat {
namespace {

// FUTEX_WAIT | FUTEX_PRIVATE_FLAG: the C library has no header for them.
constexpr int kFutexWaitPrivate = 128;
// The lowest descriptor that is not one of the three standard ones.
constexpr int kFirstOwnDescriptor = STDERR_FILENO + 1;

// With the mask as it is, so that no signal blocked now can act in the wait.
void block_in_sigsuspend() {
  const KernelSignalMask mask = current_signal_mask();
  (void)syscall(SYS_rt_sigsuspend, &mask, kKernelMaskBytes);
}

// For none of the signals, with no timeout: it returns only when a signal is
// delivered instead.
void block_in_sigtimedwait() {
  const KernelSignalMask none = 0;
  (void)syscall(SYS_rt_sigtimedwait, &none, nullptr, nullptr, kKernelMaskBytes);
}

// On a word that nothing ever changes or wakes, with no timeout.
void block_on_futex() {
  static int never_woken = 0;
  (void)syscall(SYS_futex, &never_woken, kFutexWaitPrivate, 0, nullptr);
}

// On some architectures the C library makes this a ppoll with no timeout.
void block_in_pause() { (void)pause(); }

// On no descriptors, with no timeout and the mask as it is.
void block_in_pselect() {
  (void)syscall(SYS_pselect6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Moves `fd` above the standard descriptors: one of them closed at launch
// would otherwise be taken by the pipe, and a line would go into it.
int above_standard_descriptors(int fd) {
  if (fd >= kFirstOwnDescriptor) {
    return fd;
  }
  // By the kernel's call: the C library's fcntl carries conversions for
  // commands never used here.
  const long moved = syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  // Closing a descriptor just made cannot fail in a way that matters here.
  (void)close(fd);
  // Only a descriptor above the standard ones is the copy: a call answered
  // without being carried out may say 0, which is standard input.
  return moved >= kFirstOwnDescriptor ? static_cast<int>(moved) : -1;
}

// Closing a descriptor of the process's own cannot fail in a way that
// matters here.
void close_own(int fd) {
  if (fd >= 0) {
    (void)close(fd);
  }
}

// A pipe of the process's own, both ends above the standard descriptors, or
// -1 ends. Where either end cannot be kept clear of the standard ones, both
// are given up.
void make_own_pipe(int& read_end, int& write_end) {
  int ends[2] = {-1, -1};
  if (syscall(SYS_pipe2, ends, O_CLOEXEC) != 0) {
    read_end = write_end = -1;
    return;
  }
  read_end = above_standard_descriptors(ends[0]);
  write_end = above_standard_descriptors(ends[1]);
  if (read_end < 0 || write_end < 0) {
    close_own(read_end);
    close_own(write_end);
    read_end = write_end = -1;
  }
}

// A read of a pipe whose write end the process holds and never writes: a
// profile that refuses every call made to wait may still leave these, and as
// PID 1 the process has nothing else that stops it. Made once and kept, the
// write end open for ever so that the read never sees an end of file; tried
// once, so that a refusal leaves no descriptors behind round after round.
void block_on_own_pipe() {
  static bool tried = false;
  static int read_end = -1;
  static int write_end = -1;
  if (!tried) {
    tried = true;
    make_own_pipe(read_end, write_end);
  }
  if (read_end < 0) {
    return;
  }
  char never_written = 0;
  (void)read(read_end, &never_written, 1);
}

using EndlessWait = void (*)();

constexpr EndlessWait kEndlessWaits[] = {
    block_in_sigsuspend, block_in_sigtimedwait, block_on_futex,
    block_in_pause,      block_in_pselect,      block_on_own_pipe,
};

}  // namespace

void wait_for_ever() {
  for (;;) {
    // None of them returns when it really blocks; what each one returns
    // carries nothing, so it is discarded.
    for (const EndlessWait wait : kEndlessWaits) {
      wait();
    }
    // A stopped process uses no CPU; SIGKILL ends it at once, and an ending
    // signal sent while it is stopped takes effect once it is continued. Only
    // SIGSTOP stops whatever the process inherited (SIGTSTP ignored or
    // blocked, an orphaned process group). As PID 1 the kernel drops the
    // stop, and with every wait refused there is nothing left but to try
    // them again.
    stop_self();
  }
}

}  // namespace heartbeat
