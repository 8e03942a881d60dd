// SPDX-License-Identifier: MIT
// Configuring without musl stops at once, with a message that names the
// package to install.
#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

TEST(Toolchain, ConfiguringWithoutMuslNamesThePackageToInstall) {
  ScratchDir build;
  const RunResult configure = run_command(
      {HEARTBEAT_CMAKE, "-S", HEARTBEAT_SOURCE_DIR, "-B", build.path().string(),
       "-DHEARTBEAT_BUILD_TESTS=OFF", "-DHEARTBEAT_MUSL_SPECS=/nonexistent/musl-gcc.specs"},
      Duration{60000});
  EXPECT_NE(configure.status, 0);
  EXPECT_THAT(configure.err, HasSubstr("apt-get install musl-tools"));
}

}  // namespace
}  // namespace hbtest
