// SPDX-License-Identifier: MIT
#pragma once

// Seccomp profiles and supervisor answers for hostile_launch, named by the
// calls the program makes, in one notation for every suite: a profile is a
// list of rules (deny, deny_where_zero, kill_on, trap_on, notify,
// allow_only), and profile_of() turns it into hostile_launch's options. Under
// emulation the profile is set on the emulator, so it filters the host calls
// the emulator makes for the program's own: host_calls_for() says what they
// become there.
//
// Runs under a profile go through support/sandboxed.hpp.

#include <stdlib.h>
#include <sys/syscall.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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
    "native only: a profile on clock_gettime, pause (where it is a call of its own), "
    "rt_sigsuspend, futex, fstat or set_tid_address is not to be set up under this emulator: "
    "it reads the clock through the host's vDSO, out of any profile's reach; it carries out "
    "pause() by the rt_sigsuspend it needs itself to end by a signal, and takes its own locks "
    "with futex; it stats its own files with fstat as it starts; and its own C library takes "
    "its thread id from set_tid_address, without which TERM no longer ends the emulated "
    "program";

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

inline constexpr int kAnsweredZero = 0;  // the call "succeeds" at once, doing nothing

// What an allow-list does with every call it leaves out.
enum class Otherwise { kEperm, kKill, kTrap };

// One rule of a profile, in the program's own calls.
struct Rule {
  enum class Kind { kDeny, kDenyWhereZero, kKill, kTrap, kNotify, kAllowOnly };
  Kind kind;
  std::vector<long> calls;
  int error = 0;                            // kDeny, kDenyWhereZero: the errno, or kAnsweredZero
  unsigned argument = 0;                    // kDenyWhereZero: which one, from 0
  std::string answers{};                    // kNotify: the supervisor's script
  Otherwise otherwise = Otherwise::kEperm;  // kAllowOnly
};
// The calls fail with `error`, or return 0 undone where it is kAnsweredZero.
inline Rule deny(int error, std::vector<long> calls) {
  return {.kind = Rule::Kind::kDeny, .calls = std::move(calls), .error = error};
}
// As deny(), but only where the call's `argument` (from 0) is zero; asked
// anything else, the kernel answers. Under emulation the host call must hold
// that argument in the same place, as the ppoll a poll becomes does.
inline Rule deny_where_zero(int error, unsigned argument, std::vector<long> calls) {
  return {.kind = Rule::Kind::kDenyWhereZero,
          .calls = std::move(calls),
          .error = error,
          .argument = argument};
}
// The calls kill the process, by SIGSYS.
inline Rule kill_on(std::vector<long> calls) {
  return {.kind = Rule::Kind::kKill, .calls = std::move(calls)};
}
// The calls are not carried out and raise SIGSYS in the process instead.
inline Rule trap_on(std::vector<long> calls) {
  return {.kind = Rule::Kind::kTrap, .calls = std::move(calls)};
}
// The supervisor answers the call by the script (support/notify_supervisor.hpp).
inline Rule notify(long call, std::string answers) {
  return {.kind = Rule::Kind::kNotify, .calls = {call}, .answers = std::move(answers)};
}
// Every call but these fails with EPERM, kills the process or traps.
inline Rule allow_only(std::vector<long> calls, Otherwise otherwise = Otherwise::kEperm) {
  return {.kind = Rule::Kind::kAllowOnly, .calls = std::move(calls), .otherwise = otherwise};
}

// The hostile_launch options of the rules, or why they cannot be set up
// under this emulator.
struct Profile {
  std::vector<std::string> options;
  std::string unavailable;
};

inline std::string allow_list_option(Otherwise otherwise) {
  switch (otherwise) {
    case Otherwise::kKill:
      return "--allow-only=kill";
    case Otherwise::kTrap:
      return "--allow-only=trap";
    case Otherwise::kEperm:
      break;
  }
  return "--allow-only";
}

inline std::vector<std::string> options_of(const Rule& rule, const std::string& calls) {
  switch (rule.kind) {
    case Rule::Kind::kDeny:
      return {"--deny", std::to_string(rule.error) + ":" + calls};
    case Rule::Kind::kDenyWhereZero:
      return {"--deny-where-zero",
              std::to_string(rule.error) + ":" + std::to_string(rule.argument) + ":" + calls};
    case Rule::Kind::kKill:
      return {"--kill", calls};
    case Rule::Kind::kTrap:
      return {"--trap", calls};
    case Rule::Kind::kAllowOnly:
      return {allow_list_option(rule.otherwise), calls};
    case Rule::Kind::kNotify:
      break;
  }
  // The supervisor answers one host call per option.
  std::vector<std::string> options;
  for (const long call : host_calls_for(rule.calls.front())) {
    options.insert(options.end(), {"--notify", std::to_string(call) + ":" + rule.answers});
  }
  return options;
}

inline Profile profile_of(const std::vector<Rule>& rules) {
  Profile profile;
  for (const Rule& rule : rules) {
    if (rule.kind == Rule::Kind::kAllowOnly && under_emulation()) {
      profile.unavailable =
          "native only: an allow-list of the program's calls leaves the emulator too few of "
          "its own to run at all";
      return profile;
    }
    if (rule.kind == Rule::Kind::kTrap && under_emulation()) {
      profile.unavailable =
          "native only: under emulation a trap's SIGSYS goes to the emulator for its own host "
          "call, and the emulator decides how to pass it on";
      return profile;
    }
    const auto calls = host_call_list(rule.calls);
    if (!calls) {
      profile.unavailable = kUnreachableUnderEmulation;
      return profile;
    }
    const std::vector<std::string> options = options_of(rule, *calls);
    profile.options.insert(profile.options.end(), options.begin(), options.end());
  }
  return profile;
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

// `program` started by hostile_launch with `profile`, its options. Only a
// launch with no filter and no supervisor (--block, --pending, a terminal)
// may run outside support/sandboxed.hpp.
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
