// SPDX-License-Identifier: MIT
// The systemd unit, checked offline by systemd-analyze against a scratch root
// that holds the unit, the binary at its installed path and the system's own
// units it depends on.
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

namespace fs = std::filesystem;

class ServiceUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(HEARTBEAT_SYSTEMD_ANALYZE).empty()) {
      GTEST_SKIP() << "systemd-analyze is not installed";
    }
    fs::create_directories(root_.path() / "etc/systemd/system");
    fs::create_directories(root_.path() / "usr/bin");
    fs::create_directories(root_.path() / "usr/lib/systemd");
    fs::copy_file(std::string(HEARTBEAT_SOURCE_DIR) + "/contrib/heartbeat.service",
                  root_ / "etc/systemd/system/heartbeat.service");
    fs::copy_file(HEARTBEAT_BINARY, root_ / "usr/bin/heartbeat");
    fs::copy(kSystemUnits, root_ / "usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  RunResult analyze(const std::vector<std::string>& args) {
    std::vector<std::string> argv{HEARTBEAT_SYSTEMD_ANALYZE};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--root=" + root_.path().string());
    argv.push_back("heartbeat.service");
    return run_command(argv, Duration{30000});
  }

  static constexpr const char* kSystemUnits = "/lib/systemd/system";
  ScratchDir root_;
};

TEST_F(ServiceUnit, VerifiesWithoutAWarning) {
  const RunResult verify = analyze({"verify", "--man=no"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.err, "");
}

// systemd's own rating of the sandbox: exposure 0 is fully locked down, 10 is
// none. The threshold is given in tenths: 10 means an exposure of at most 1.0.
TEST_F(ServiceUnit, IsRatedSafeBySystemd) {
  const RunResult security = analyze({"security", "--offline=yes", "--threshold=10"});
  EXPECT_EQ(security.status, 0) << security.out << security.err;
  EXPECT_THAT(security.out, HasSubstr("SAFE"));
}

// The unit's allow-list of system calls, as systemd reads it (continuation
// lines joined), holds the same names as the seccomp profile for containers.
TEST(ServiceUnitCalls, AreTheSeccompProfiles) {
  if (std::string(HEARTBEAT_JQ).empty()) GTEST_SKIP() << "jq is not installed";
  const std::string source = HEARTBEAT_SOURCE_DIR;
  const std::string unit = std::regex_replace(read_text(source + "/contrib/heartbeat.service"),
                                              std::regex("\\\\\n"), " ");
  std::set<std::string> in_unit;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SystemCallFilter=", 0) != 0) continue;
    std::istringstream names(line.substr(line.find('=') + 1));
    for (std::string name; names >> name;) in_unit.insert(name);
  }
  const RunResult profile =
      run_command({HEARTBEAT_JQ, "-r", ".syscalls[].names[]", source + "/packaging/seccomp.json"});
  std::set<std::string> in_profile;
  std::istringstream names(profile.out);
  for (std::string name; names >> name;) in_profile.insert(name);
  EXPECT_FALSE(in_profile.empty()) << profile.err;
  EXPECT_EQ(in_unit, in_profile);
}

}  // namespace
}  // namespace hbtest
