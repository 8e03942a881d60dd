// SPDX-License-Identifier: MIT
// The floor that heartbeat is measured against: the least a process can be
// that writes "start", then "alive" after every hour. No C library, no start
// files, no signal handling; raw system calls only. Built by the benchmark,
// never installed.

#if !defined(__x86_64__)
#error "the floor is written for x86-64 system calls"
#endif

enum {
  kSysWrite = 1,
  kSysClockNanosleep = 230,
  kClockMonotonic = 1,
  kEintr = 4,
  kLineSize = 6,
  kIntervalSeconds = 3600,
};

struct interval {
  long seconds;
  long nanoseconds;
};

static long system_call4(long number, long first, long second, long third, long fourth) {
  register long r10 __asm__("r10") = fourth;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(first), "S"(second), "d"(third), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

// One write of the whole line; a lost line is no concern of the floor's.
static void write_line(const char* line) {
  (void)system_call4(kSysWrite, 1, (long)line, kLineSize, 0);
}

// A relative sleep; the kernel writes back what is left when a signal cuts
// it short, and the loop sleeps that rest.
static void pause_one_interval(void) {
  struct interval left = {kIntervalSeconds, 0};
  while (system_call4(kSysClockNanosleep, kClockMonotonic, 0, (long)&left, (long)&left) ==
         -kEintr) {
  }
}

// The kernel enters here with the stack aligned to 16 bytes, not as after a
// call; the attribute realigns it for the compiled code.
__attribute__((noreturn, force_align_arg_pointer, used)) void _start(void) {
  write_line("start\n");
  for (;;) {
    pause_one_interval();
    write_line("alive\n");
  }
}
