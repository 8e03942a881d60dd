// SPDX-License-Identifier: MIT
#pragma once

#include <fstream>
#include <regex>
#include <string>

#include "child.hpp"
#include "scratch.hpp"

namespace hbtest {

// The first value of `key` in compact JSON, unquoted if it is a string: enough
// for the one-line answers of engines and clients, which jq would cost a
// process each.
inline std::string json_value(const std::string& json, const std::string& key) {
  const std::regex value("\"" + key + R"(":(?:"((?:[^"\\]|\\.)*)\"|(-?[0-9.]+|true|false)))");
  std::smatch match;
  if (!std::regex_search(json, match, value)) {
    return {};
  }
  return match[1].matched ? match[1].str() : match[2].str();
}

// A jq filter applied to a JSON document given as text; its raw output, or
// what jq said where it failed.
inline std::string jq(const std::string& filter, const std::string& document) {
  ScratchDir dir;
  std::ofstream(dir / "document.json") << document;
  const RunResult result =
      run_command({HEARTBEAT_JQ, "--raw-output", filter, dir / "document.json"});
  return result.status == 0 ? result.out : "(jq failed: " + result.err + ")";
}

}  // namespace hbtest
