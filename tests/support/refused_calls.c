// SPDX-License-Identifier: MIT
// Run inside a container under heartbeat's seccomp profile: tries two calls
// the profile leaves out and prints the error number each one failed with
// (0 if it succeeded), e.g. "socket 1\nfork 1\n". Static, so that it runs
// from a root holding nothing else.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

static void put(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  // The test reads what arrives; a short write shows there as a mismatch.
  (void)write(STDOUT_FILENO, text, (size_t)(end - text));
}

static void put_result(const char* call, int failed, int error) {
  char digits[12];
  int count = 0;
  unsigned value = failed ? (unsigned)error : 0U;
  do {
    digits[count++] = (char)('0' + value % 10U);
    value /= 10U;
  } while (value != 0U && count < (int)sizeof digits);
  put(call);
  put(" ");
  char number[13];
  int at = 0;
  while (count > 0) number[at++] = digits[--count];
  number[at] = '\0';
  put(number);
  put("\n");
}

int main(void) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  put_result("socket", sock < 0, errno);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  put_result("fork", child < 0, errno);
  return 0;
}
