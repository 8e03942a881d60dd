// SPDX-License-Identifier: MIT
#pragma once

// The seccomp filters of hostile_launch and its supervisor, built one way:
// the listed calls get one action, every other call another; or, for a
// profile that judges a call by what it is asked, the listed calls get it
// only where one of their arguments is zero.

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

// The listed calls get `actions.listed` only where their argument number
// `argument` (from 0) is zero; asked anything else they get
// `actions.otherwise`, as every other call does. An argument is 64 bits wide
// in the filter's view, whatever the architecture, and a zero has both of its
// 32-bit halves zero, in either byte order.
inline std::vector<sock_filter> filter_program_where_zero(const std::vector<long>& calls,
                                                          unsigned argument,
                                                          FilterActions actions) {
  const auto first_half = static_cast<uint32_t>(offsetof(seccomp_data, args) +
                                                argument * sizeof(seccomp_data{}.args[0]));
  const auto second_half = static_cast<uint32_t>(first_half + sizeof(uint32_t));
  std::vector<sock_filter> program = filter_checking_the_architecture();
  for (const long call : calls) {
    // On another call, skip this one's checks and its two verdicts.
    program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 6, static_cast<uint32_t>(call)});
    program.push_back(filter_statement(BPF_LD | BPF_W | BPF_ABS, first_half));
    program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0});
    program.push_back(filter_statement(BPF_LD | BPF_W | BPF_ABS, second_half));
    program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0});
    program.push_back(filter_statement(BPF_RET | BPF_K, actions.otherwise));
    program.push_back(filter_statement(BPF_RET | BPF_K, actions.listed));
  }
  program.push_back(filter_statement(BPF_RET | BPF_K, actions.otherwise));
  return program;
}

}  // namespace hbtest
