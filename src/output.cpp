// SPDX-License-Identifier: MIT
// Writing one whole line: the retries, and the broken-pipe rule.
#include "output.hpp"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include "descriptor_kind.hpp"
#include "ending.hpp"
#include "self.hpp"
#include "timed_wait.hpp"

namespace heartbeat {
namespace {

constexpr int kStdout = STDOUT_FILENO;

// Waits before a refused write is tried again: a full non-blocking
// descriptor, or a write interrupted again and again (a file system that
// answers EINTR, a profile). Each refusal in a row waits twice as long as the
// one before, up to a bound that keeps the line's delay short once the
// descriptor takes bytes again. The waits are plain sleeps, the calls the
// pause makes anyway; only where no sleep can be had does a poll for room
// stand in, and where that tells nothing either the line is given up rather
// than tried in a loop.
class BackOff {
 public:
  bool wait_before_retry(int fd) {
    next_ns_ = next_ns_ == 0 ? kFirstBackOffNs : next_ns_ * 2;
    next_ns_ = next_ns_ < kLongestBackOffNs ? next_ns_ : kLongestBackOffNs;
    return nap_for(next_ns_) || poll_says_room(fd);
  }
  void after_progress() { next_ns_ = 0; }

 private:
  int64_t next_ns_ = 0;
};

bool reader_gone_error(int error) {
  return error == EPIPE || error == ECONNRESET || error == ECONNREFUSED || error == ENOTCONN;
}

// With SIGPIPE at its default action the kernel itself ends the process on
// the next write to a pipe or stream socket whose reader has gone, as it
// would a program that never ignored it; no id is needed for that. A process
// still here after that write is PID 1, or its standard output is a datagram
// socket (which sends no SIGPIPE), or no pipe at all (a file system or a
// profile may answer a write with any error). Only then is the kind of
// descriptor asked.
//
// Known to be PID 1, the kernel would drop that SIGPIPE, and a user-mode
// emulator, which carries the default action out by sending the signal to
// itself, would then wait for it for ever: the kind is asked at once.
void end_if_reader_gone(const char* line, size_t size, int error) {
  if (!known_to_be_pid1()) {
    let_signal_end_the_process(SIGPIPE);
    const ssize_t again = write(kStdout, line, size);
    error = again < 0 ? errno : EPIPE;
    ignore_signal_again(SIGPIPE);
    if (again > 0) {
      // The reader is back (a named pipe opened again): the line went out.
      return;
    }
  }
  if (has_a_reader_that_can_go(kStdout, error)) {
    end_by_signal_from_a_timer(SIGPIPE);
  }
  // Any other kind of descriptor loses this line, as any failed write does.
}

}  // namespace

WriteOutcome write_whole(int fd, const char* data, size_t size) {
  BackOff back_off;
  bool interrupted_before = false;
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
      interrupted_before = false;
      continue;
    }
    if (written == 0) {
      // A write of a non-empty buffer that moves nothing would only repeat
      // itself; treat it like any other failed write.
      return WriteOutcome::kFailed;
    }
    const int error = errno;
    if (error == EINTR && !interrupted_before) {
      // A signal the process acts on ends it, and one it ignores interrupts
      // nothing; one interruption is retried at once, as an emulator makes
      // them for signals the program never sees.
      interrupted_before = true;
      continue;
    }
    if (error == EINTR || error == EAGAIN) {
      if (!back_off.wait_before_retry(fd)) {
        return WriteOutcome::kFailed;
      }
      continue;
    }
    return reader_gone_error(error) ? WriteOutcome::kReaderGone : WriteOutcome::kFailed;
  }
  return WriteOutcome::kWritten;
}

void write_line(const char* line, size_t size) {
  if (write_whole(kStdout, line, size) == WriteOutcome::kReaderGone) {
    // Still the failed write's: write_whole returns right after it.
    end_if_reader_gone(line, size, errno);
  }
  // Every other failure (closed descriptor, full disk, file-size limit) loses
  // this line on purpose: there is nowhere to report it and the next line may
  // well get through.
}

}  // namespace heartbeat
