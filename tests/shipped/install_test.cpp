// SPDX-License-Identifier: MIT
// `cmake --install` lays out the binary, the manual, the documentation and
// the licence terms, and the installed binary is stripped, static, carries
// its package note and works.
#include <memory>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

RunResult install_into(const ScratchDir& prefix) {
  return run_command(
      {HEARTBEAT_CMAKE, "--install", HEARTBEAT_BUILD_DIR, "--prefix", prefix.path().string()});
}

// One install shared by the cases that only look at what it laid out: the
// suite's, named by HEARTBEAT_TEST_PREFIX, or else one of this run's own.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* shared = getenv("HEARTBEAT_TEST_PREFIX")) {
      prefix_ = shared;
      return;
    }
    own_ = std::make_unique<ScratchDir>();
    prefix_ = own_->path();
    own_install_ = install_into(*own_);
  }
  static void TearDownTestSuite() { own_.reset(); }
  void SetUp() override {
    ASSERT_EQ(own_install_.status, 0) << own_install_.err;
    ASSERT_TRUE(std::filesystem::is_directory(prefix_)) << prefix_ << " was not installed";
  }

  static const std::filesystem::path& prefix_path() { return prefix_; }
  static std::string prefix(const std::string& below) { return (prefix_ / below).string(); }

 private:
  inline static std::filesystem::path prefix_;
  inline static std::unique_ptr<ScratchDir> own_;
  inline static RunResult own_install_{0, "", ""};
};

TEST_F(Install, LaysOutBinaryManualAndDocumentation) {
  EXPECT_EQ(files_below(prefix_path()),
            (std::vector<std::string>{
                "bin/heartbeat", "share/doc/heartbeat/README.md",
                "share/doc/heartbeat/compose.yaml", "share/doc/heartbeat/copyright",
                "share/doc/heartbeat/docs/containers.md", "share/doc/heartbeat/docs/performance.md",
                "share/doc/heartbeat/docs/release.md", "share/doc/heartbeat/docs/testing.md",
                "share/doc/heartbeat/heartbeat.service", "share/doc/heartbeat/pod.yaml",
                "share/heartbeat/seccomp.json", "share/man/man1/heartbeat.1"}));
}

TEST_F(Install, InstalledBinaryIsStrippedStaticAndRuns) {
  const std::string binary = prefix("bin/heartbeat");

  const RunResult sections = run_command({HEARTBEAT_READELF, "--section-headers", "-W", binary});
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_THAT(sections.out, Not(HasSubstr(".symtab"))) << "not stripped";
  EXPECT_THAT(sections.out, Not(HasSubstr(".debug"))) << "debug info left in";
  const RunResult segments = run_command({HEARTBEAT_READELF, "--program-headers", "-W", binary});
  EXPECT_THAT(segments.out, Not(HasSubstr("INTERP"))) << "has an interpreter";
  EXPECT_THAT(segments.out, Not(HasSubstr("DYNAMIC"))) << "dynamically linked";

  expect_starts_idles_and_ends_on_term(binary);
}

// The version can be read without running the binary.
TEST_F(Install, InstalledBinaryCarriesItsPackageNote) {
  const RunResult notes = run_command({HEARTBEAT_READELF, "--notes", prefix("bin/heartbeat")});
  ASSERT_EQ(notes.status, 0) << notes.err;
  EXPECT_THAT(notes.out, HasSubstr("Displaying notes found in: .note.package\n"));
  EXPECT_THAT(notes.out,
              HasSubstr("    Packaging Metadata: "
                        "{\"type\":\"deb\",\"name\":\"heartbeat\",\"version\":\"" HEARTBEAT_VERSION
                        "\",\"os\":\"linux\",\"architecture\":\"" HEARTBEAT_ARCHITECTURE "\"}\n"))
      << notes.out;
}

// The unit starts the binary this install put in place, not a path of the
// package's.
TEST_F(Install, UnitRunsTheInstalledBinary) {
  EXPECT_THAT(read_text(prefix("share/doc/heartbeat/heartbeat.service")),
              HasSubstr("\nExecStart=" + prefix("bin/heartbeat") + "\n"));
}

// Its own install, since it takes away what it installed.
TEST(Uninstall, RemovesEveryInstalledFile) {
  ScratchDir prefix;
  const RunResult install = install_into(prefix);
  ASSERT_EQ(install.status, 0) << install.err;
  const RunResult uninstall =
      run_command({HEARTBEAT_CMAKE, "-D", std::string("BUILD_DIR=") + HEARTBEAT_BUILD_DIR, "-D",
                   "PREFIX=" + prefix.path().string(), "-P",
                   std::string(HEARTBEAT_SOURCE_DIR) + "/cmake/uninstall.cmake"});
  ASSERT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_EQ(files_below(prefix.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace hbtest
