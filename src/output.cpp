// SPDX-License-Identifier: MIT
// Writing one line as it goes when nothing is refused: one write that takes
// the whole line, and, where the reader has gone, the kernel's SIGPIPE at the
// next write. Short, refused and interrupted writes go on in
// output_fallback.cpp.
#include "output.hpp"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "descriptor_kind.hpp"
#include "ending.hpp"
#include "output_fallback.hpp"
#include "self.hpp"

namespace heartbeat {
namespace {

constexpr int kStdout = STDOUT_FILENO;

// A count above what was asked (a supervisor answering for the kernel) is
// taken as the whole written, never as a size to wrap round.
bool took_the_whole(ssize_t written, size_t size) {
  return written > 0 && static_cast<size_t>(written) >= size;
}

// Whether a line has gone out whole before: ENOTCONN says a reader has gone
// only from a socket that had one, a datagram socket whose peer went away.
// From a socket that never had a peer (a listening one, a datagram socket
// never connected) it is an ordinary failed write.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
bool a_line_went_out = false;

bool could_have_lost_its_reader(int error) { return error != ENOTCONN || a_line_went_out; }

// With SIGPIPE at its default action the kernel itself ends the process on
// the next write to a pipe or stream socket whose reader has gone, as it
// would a program that never ignored it; no id is needed for that. A process
// still here after that write is PID 1, or its standard output is a datagram
// socket (which sends no SIGPIPE), or no pipe at all (a file system or a
// profile may answer a write with any error), or the write went through this
// time (a layer that failed it once): only then is the kind of descriptor
// asked, and a pipe or socket that said its reader had gone ends the process
// all the same.
//
// Known to be PID 1, the kernel would drop that SIGPIPE, and a user-mode
// emulator, which carries the default action out by sending the signal to
// itself, would then wait for it for ever: the kind is asked at once.
void end_if_reader_gone(const char* line, size_t size) {
  if (!pid1_for_certain()) {
    let_signal_end_the_process(SIGPIPE);
    // What the write says makes no difference: the kind decides.
    (void)write(kStdout, line, size);
    ignore_signal_again(SIGPIPE);
  }
  if (has_a_reader_that_can_go(kStdout)) {
    end_by_signal_from_a_timer(SIGPIPE);
  }
  // Any other kind of descriptor loses this line, as any failed write does.
}

}  // namespace

WriteOutcome write_whole(int fd, const char* data, size_t size) {
  if (size == 0) {
    return WriteOutcome::kWritten;
  }
  const ssize_t written = write(fd, data, size);
  if (took_the_whole(written, size)) {
    return WriteOutcome::kWritten;
  }
  // A reader gone comes straight back from there, errno as this write left it.
  return go_on_writing(fd, data, size, written, errno);
}

void write_line(const char* line, size_t size) {
  const WriteOutcome outcome = write_whole(kStdout, line, size);
  if (outcome == WriteOutcome::kWritten) {
    a_line_went_out = true;
    return;
  }
  // Still the failed write's: nothing is called after it.
  if (outcome == WriteOutcome::kReaderGone && could_have_lost_its_reader(errno)) {
    end_if_reader_gone(line, size);
  }
  // Every other failure (closed descriptor, full disk, file-size limit) loses
  // this line on purpose: there is nowhere to report it and the next line may
  // well get through.
}

}  // namespace heartbeat
