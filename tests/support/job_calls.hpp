// SPDX-License-Identifier: MIT
#pragma once

// The calls of heartbeat's job, made when every call works, on the normal
// path and on the ordinary edges (a report, a broken pipe): the manual lists
// them for whoever writes a profile that kills or traps every other call, and
// the hostile-kernel suite allows exactly these, so that a call the job comes
// to need fails there until the manual names it too.

#include <sys/syscall.h>

#include <vector>

namespace hbtest {

struct JobCall {
  const char* name;  // as the manual names it
  long number;       // on the architecture the tests are built for; -1 where it has none
};

inline const std::vector<JobCall> kJobCalls = {
    {"execve", SYS_execve},
    {"arch_prctl", SYS_arch_prctl},
    {"set_tls", -1},  // 32-bit ARM's arch_prctl
    {"set_tid_address", SYS_set_tid_address},
    {"rt_sigaction", SYS_rt_sigaction},
    {"rt_sigprocmask", SYS_rt_sigprocmask},
    {"rt_sigreturn", SYS_rt_sigreturn},
    {"sigaltstack", SYS_sigaltstack},
    {"mprotect", SYS_mprotect},
    {"write", SYS_write},
    {"clock_gettime", SYS_clock_gettime},
    {"clock_nanosleep", SYS_clock_nanosleep},
    {"restart_syscall", SYS_restart_syscall},
    {"exit_group", SYS_exit_group},
    // The C library's _Exit falls back to exit should exit_group ever return.
    {"exit_group", SYS_exit},
    {"timer_create", SYS_timer_create},
    {"timer_settime", SYS_timer_settime},
    {"timer_gettime", SYS_timer_gettime},
    {"statx", SYS_statx},
    {"fstat", SYS_fstat},
    // The C library's fstat, where the architecture has fstatat.
    {"fstat", SYS_newfstatat},
};

// The job's calls this architecture has, by number.
inline std::vector<long> job_call_numbers() {
  std::vector<long> numbers;
  for (const JobCall& call : kJobCalls) {
    if (call.number >= 0) numbers.push_back(call.number);
  }
  return numbers;
}

}  // namespace hbtest
