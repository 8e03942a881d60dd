// SPDX-License-Identifier: MIT
#pragma once

#include <sstream>
#include <string>

#include "support/heartbeat.hpp"

namespace hbtest {

// packaging/release.digests, which the release step writes
// (packaging/release-record.sh): the latest release's version, the commit its
// artifacts were built from, and its heartbeat-oci.digests as the build wrote
// them, the index's line first.
struct ReleaseRecord {
  std::string version;
  std::string revision;
  std::string digests;
  std::string index;  // the index's digest, "sha256:<hex>"
};

inline const std::string kReleaseRecordPath = "packaging/release.digests";

inline ReleaseRecord read_release_record() {
  ReleaseRecord record;
  std::istringstream in(read_text(std::string(HEARTBEAT_SOURCE_DIR) + "/" + kReleaseRecordPath));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('#', 0) == 0) continue;
    if (line.rfind("version ", 0) == 0) {
      record.version = line.substr(8);
    } else if (line.rfind("revision ", 0) == 0) {
      record.revision = line.substr(9);
    } else {
      if (record.digests.empty()) record.index = line.substr(0, line.find("  "));
      record.digests += line + "\n";
    }
  }
  return record;
}

}  // namespace hbtest
