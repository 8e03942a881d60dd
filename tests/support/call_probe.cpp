// SPDX-License-Identifier: MIT
// A small static program that says which of two calls a seccomp profile lets
// through, one line each: "socket allowed" or "socket refused", then "fork
// allowed" or "fork refused". Linked against musl like heartbeat, so that it
// starts with the same calls and runs in the same image.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

template <size_t N>
void say(const char (&line)[N]) {
  // Nothing to do about a lost line: the test sees it missing.
  (void)write(STDOUT_FILENO, line, N - 1);
}

bool socket_allowed() {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool fork_allowed() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(0);
  int status = 0;
  // Reaped only so as not to leave a zombie; its status says nothing here.
  (void)waitpid(child, &status, 0);
  return true;
}

}  // namespace

int main() {
  if (socket_allowed()) {
    say("socket allowed\n");
  } else {
    say("socket refused\n");
  }
  if (fork_allowed()) {
    say("fork allowed\n");
  } else {
    say("fork refused\n");
  }
  return 0;
}
