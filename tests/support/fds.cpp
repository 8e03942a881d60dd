// SPDX-License-Identifier: MIT
#include "fds.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace hbtest {
namespace {

// Reads errno as the failed call left it, so `ok` must come straight from that call.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// Index 0 becomes the reader, as pipe2 orders its ends; a socket pair works either way round.
Ends from(const int (&ends)[2]) {
  Ends both;
  both.reader.reset(ends[0]);
  both.writer.reset(ends[1]);
  return both;
}

}  // namespace

void Fd::reset(int fd) {
  // A close that fails has still released the descriptor; there is nothing
  // to retry.
  if (fd_ >= 0) (void)close(fd_);
  // With the default -1 the object is left empty, so a later reset or the destructor closes
  // nothing twice.
  fd_ = fd;
}

Ends make_pipe() {
  int ends[2];
  check(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
  return from(ends);
}

Ends make_socketpair(int type) {
  int ends[2];
  check(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  return from(ends);
}

Ends open_terminal(TerminalMode mode) {
  int master = -1;
  int terminal = -1;
  check(openpty(&master, &terminal, nullptr, nullptr, nullptr) == 0, "openpty");
  Ends ends;
  // Both ends get their owners before the next check, so a throw from there on closes them.
  ends.reader.reset(master);
  ends.writer.reset(terminal);
  // openpty takes no close-on-exec flag, unlike pipe2 and socketpair above, so it is set
  // afterwards.
  check(fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && fcntl(terminal, F_SETFD, FD_CLOEXEC) == 0,
        "fcntl FD_CLOEXEC");
  if (mode == TerminalMode::kRaw) {
    termios settings{};
    check(tcgetattr(terminal, &settings) == 0, "tcgetattr");
    cfmakeraw(&settings);
    check(tcsetattr(terminal, TCSANOW, &settings) == 0, "tcsetattr");
  }
  return ends;
}

}  // namespace hbtest
