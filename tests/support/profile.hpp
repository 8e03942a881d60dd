// SPDX-License-Identifier: MIT
#pragma once

// Seccomp profiles and supervisor answers for hostile_launch, named by the
// calls the program makes. Under emulation the profile is set on the
// emulator, so it filters the host calls the emulator makes for the
// program's own: host_calls_for() says what they become there.

#include <stdlib.h>
#include <sys/syscall.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "architectures.hpp"
#include "heartbeat.hpp"

namespace hbtest {

// The architecture whose build the emulator runs (empty when native).
inline std::string emulated_architecture() {
  const char* name = getenv("HEARTBEAT_TEST_ARCHITECTURE");
  return name != nullptr ? name : "";
}

// Why some calls cannot be filtered for the program alone under emulation.
inline constexpr char kUnreachableUnderEmulation[] =
    "not to be set up under this emulator: it reads the clock through the host's vDSO, out of "
    "any profile's reach; it carries out pause() by the rt_sigsuspend it needs itself to end by "
    "a signal, and takes its own locks with futex; it stats its own files with fstat as it "
    "starts; and its own C library takes its thread id from set_tid_address, without which "
    "TERM no longer ends the emulated program";

// A profile that refuses getpid reaches the emulator's own calls too: where
// the emulator then dies of a signal, it passes the signal on with
// kill(getpid(), ...), which becomes kill(-1, ...). Such profiles are set
// only inside support/pid_sandbox.

// The host calls the emulator makes when the program makes `call`, or none
// where a profile on them cannot be set up there (see above). It polls with
// ppoll whatever it was asked. Where the architecture has no pause call (its
// toolchain file says so), the C library's pause() is a ppoll, and the
// emulator passes that on.
inline std::vector<long> host_calls_for(long call) {
  if (!under_emulation()) return {call};
  switch (call) {
    case SYS_poll:
      return {SYS_ppoll};
    case SYS_pause:
      if (const Architecture* architecture = architecture_named(emulated_architecture());
          architecture != nullptr && architecture->pause_is_ppoll) {
        return {SYS_ppoll};
      }
      return {};
    case SYS_rt_sigsuspend:
    case SYS_futex:
    case SYS_fstat:
    case SYS_newfstatat:
    case SYS_set_tid_address:
    case SYS_clock_gettime:
      return {};
    default:
      return {call};
  }
}

// The calls as numbers for hostile_launch, or nullopt where one of them
// cannot be reached here.
inline std::optional<std::string> host_call_list(const std::vector<long>& calls) {
  std::string list;
  for (const long call : calls) {
    const std::vector<long> host_calls = host_calls_for(call);
    if (host_calls.empty()) return std::nullopt;
    for (const long host_call : host_calls) {
      if (!list.empty()) list += ',';
      list += std::to_string(host_call);
    }
  }
  return list;
}

// CPU ticks (user plus system) of the process's first thread, the one that
// runs the program; under emulation the emulator's own threads are left out,
// as a profile may make one of them spin on its own sleeps.
inline long program_thread_ticks(pid_t pid) {
  const std::string stat =
      read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
  // utime and stime are fields 14 and 15 of stat; 12 and 13 after the name.
  return field.size() > 13 ? std::stol(field[11]) + std::stol(field[12]) : -1;
}

// `program` started by hostile_launch with `profile`, its options.
inline LaunchOptions under_profile(const std::vector<std::string>& profile,
                                   const LaunchOptions& program) {
  LaunchOptions options = launching(HEARTBEAT_HOSTILE_LAUNCH);
  options.args = profile;
  options.args.push_back("--");
  options.args.insert(options.args.end(), program.launcher.begin(), program.launcher.end());
  options.args.push_back(program.binary);
  options.args.insert(options.args.end(), program.args.begin(), program.args.end());
  return options;
}

}  // namespace hbtest
