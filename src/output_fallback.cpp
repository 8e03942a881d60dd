// SPDX-License-Identifier: MIT
// A write that did not take the whole line at once: the rest of a short write
// written, and interrupted or refused writes retried after a pause that
// doubles at each refusal in a row.
#include "output_fallback.hpp"

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include "pause.hpp"

namespace heartbeat {
namespace {

// Waits before a refused write is tried again: a full non-blocking
// descriptor, or a write interrupted again and again (a file system that
// answers EINTR, a profile). Each refusal in a row waits twice as long as the
// one before, up to a bound that keeps the line's delay short once the
// descriptor takes bytes again. Each wait is a pause, judged as the pause
// between lines is: a sleep answered at once, or cut short, does not count,
// and where no wait can be trusted the process waits for a signal there, as
// it would in its next pause, rather than try the write in a loop.
class BackOff {
 public:
  void wait_before_retry() {
    next_ns_ = next_ns_ == 0 ? kFirstBackOffNs : next_ns_ * 2;
    next_ns_ = next_ns_ < kLongestBackOffNs ? next_ns_ : kLongestBackOffNs;
    pause_for(next_ns_);
  }
  void after_progress() { next_ns_ = 0; }

 private:
  int64_t next_ns_ = 0;
};

}  // namespace

WriteOutcome go_on_writing(int fd, const char* data, size_t size, ssize_t written, int error) {
  BackOff back_off;
  bool interrupted_before = false;
  for (;;) {
    if (written > 0) {
      // A count above what was asked (a supervisor answering for the kernel)
      // is taken as the whole rest written, never as a size to wrap round.
      const size_t taken =
          static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size;
      data += taken;
      size -= taken;
      if (size == 0) {
        return WriteOutcome::kWritten;
      }
      back_off.after_progress();
      interrupted_before = false;
    } else if (written == 0) {
      // A write of a non-empty buffer that moves nothing would only repeat
      // itself; treat it like any other failed write.
      return WriteOutcome::kFailed;
    } else if (error == EINTR && !interrupted_before) {
      // A signal the process acts on ends it, and one it ignores interrupts
      // nothing; one interruption is retried at once, as an emulator makes
      // them for signals the program never sees.
      interrupted_before = true;
    } else if (error == EINTR || error == EAGAIN) {
      back_off.wait_before_retry();
    } else {
      return means_reader_gone(error) ? WriteOutcome::kReaderGone : WriteOutcome::kFailed;
    }
    written = write(fd, data, size);
    error = errno;
  }
}

}  // namespace heartbeat
