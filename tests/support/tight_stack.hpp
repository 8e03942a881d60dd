// SPDX-License-Identifier: MIT
#pragma once

// A stack nearly used up at launch: a small RLIMIT_STACK, most of it taken by
// a large environment, the layout fixed. The environment is the largest with
// which the program still gets to its start line, found by halving, so that
// what is left of the stack is less than any signal frame needs.

#include <sys/resource.h>

#include <string>
#include <vector>

#include "heartbeat.hpp"

namespace hbtest {

inline constexpr rlim_t kTightStackLimit = 16 * 1024;
inline constexpr size_t kEnvironmentStep = 64;

inline LaunchOptions on_a_tight_stack(size_t environment_bytes) {
  LaunchOptions options = shipped();
  options.env = std::vector<std::string>{"FILLER=" + std::string(environment_bytes, 'x')};
  options.stack_limit = kTightStackLimit;
  options.address_randomization = false;
  return options;
}

// The largest environment, to kEnvironmentStep, with which `starts` says the
// program gets to its start line; 0 where it does not even without one.
template <typename Starts>
size_t largest_environment_that_starts(Starts starts) {
  size_t starting = 0;
  size_t failing = kTightStackLimit;
  if (!starts(starting)) return 0;
  while (failing - starting > kEnvironmentStep) {
    const size_t middle = (starting + failing) / 2;
    (starts(middle) ? starting : failing) = middle;
  }
  return starting;
}

}  // namespace hbtest
