// SPDX-License-Identifier: MIT
#pragma once

// The seccomp filters of hostile_launch and its supervisor, built one way:
// the listed calls get one action, every other call another.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "architectures.hpp"

namespace hbtest {

// This machine's architecture, as the build names it: the calling convention
// of the calls the filters judge, also under an emulator, whose host calls
// are the ones filtered.
static_assert(architecture_named(HEARTBEAT_ARCHITECTURE) != nullptr,
              "HEARTBEAT_ARCHITECTURE is none of the release's architectures "
              "(cmake/toolchains/), whose facts give the filters' calling convention");
inline constexpr const Architecture& kHostArchitecture =
    *architecture_named(HEARTBEAT_ARCHITECTURE);

inline sock_filter filter_statement(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }

// A filter's verdict on the calls listed, and on every other call.
struct FilterActions {
  uint32_t listed;
  uint32_t otherwise;
};

// Call numbers mean something only for the architecture they were taken
// from (the host's, also under an emulator, whose host calls are filtered):
// a call made through another calling convention kills the process rather
// than be judged by the wrong number.
inline std::vector<sock_filter> filter_checking_the_architecture() {
  return {
      filter_statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, kHostArchitecture.audit_architecture},
      filter_statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      filter_statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
}

inline std::vector<sock_filter> filter_program(const std::vector<long>& calls,
                                               FilterActions actions) {
  std::vector<sock_filter> program = filter_checking_the_architecture();
  for (const long call : calls) {
    // On another call, skip this one's verdict.
    program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<uint32_t>(call)});
    program.push_back(filter_statement(BPF_RET | BPF_K, actions.listed));
  }
  program.push_back(filter_statement(BPF_RET | BPF_K, actions.otherwise));
  return program;
}

}  // namespace hbtest
