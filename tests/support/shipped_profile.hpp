// SPDX-License-Identifier: MIT
#pragma once

// The seccomp profile shipped with the release (packaging/seccomp.json), as
// jq reads it.

#include <set>
#include <sstream>
#include <string>

#include "heartbeat.hpp"

namespace hbtest {

inline const std::string kShippedProfile =
    std::string(HEARTBEAT_SOURCE_DIR) + "/packaging/seccomp.json";

// The calls the profile allows.
inline std::set<std::string> calls_the_shipped_profile_allows() {
  const RunResult names = run_command(
      {HEARTBEAT_JQ, "-r", ".syscalls[] | select(.action == \"SCMP_ACT_ALLOW\") | .names[]",
       kShippedProfile});
  EXPECT_EQ(names.status, 0) << names.err;
  std::set<std::string> allowed;
  std::istringstream lines(names.out);
  for (std::string name; std::getline(lines, name);) allowed.insert(name);
  return allowed;
}

}  // namespace hbtest
