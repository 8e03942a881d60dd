// SPDX-License-Identifier: MIT
// The systemd unit, checked offline by systemd-analyze against a scratch root
// that holds the unit, the binary at its installed path and the system's own
// units it depends on.
#include <filesystem>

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
  EXPECT_NE(security.out.find("SAFE"), std::string::npos) << security.out;
}

}  // namespace
}  // namespace hbtest
