// SPDX-License-Identifier: MIT
#pragma once

// The signals that end heartbeat, from its own signal table
// (src/signal_table.hpp), so that a signal moved in the table moves in every
// test that lists them.

#include <vector>

#include "src/signal_table.hpp"

namespace hbtest {

inline std::vector<int> ending_signals() {
  std::vector<int> signals;
  for (const heartbeat::SignalRule& rule : heartbeat::kSignalRules) {
    if (heartbeat::ends_the_process(rule.action)) signals.push_back(rule.signo);
  }
  return signals;
}

}  // namespace hbtest
