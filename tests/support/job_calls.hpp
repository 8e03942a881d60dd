// SPDX-License-Identifier: MIT
#pragma once

// The calls of heartbeat's job, from the program's own table of its calls
// (src/system_calls.hpp): made when every call works, on the normal path and
// on the ordinary edges (a report, a broken pipe). The manual lists them for
// whoever writes a profile that kills or traps every other call, and the
// hostile-kernel suite allows exactly these, so that a call the job comes to
// need fails there until the table has its row.

#include <vector>

#include "src/system_calls.hpp"

namespace hbtest {

// The job's calls this architecture has, by number.
inline std::vector<long> job_call_numbers() {
  std::vector<long> numbers;
  for (const heartbeat::SystemCall& call : heartbeat::kSystemCalls) {
    if ((call.phases & heartbeat::kTheJob) != 0 && call.number != heartbeat::kNoSuchCall) {
      numbers.push_back(call.number);
    }
  }
  return numbers;
}

}  // namespace hbtest
