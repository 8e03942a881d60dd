// SPDX-License-Identifier: MIT
// The steps in docs/containers.md that run the image in runc, run as a user
// would: the block as it is, from the root of a checkout whose build folder
// holds the image. They work unedited, write nothing into that root, and the container
// they start ends with 143 on the SIGTERM runc passes on.
#include <unistd.h>

#include <filesystem>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

constexpr char kDocument[] = "docs/containers.md";
constexpr char kMarker[] = "<!-- runc steps:";

// The shell block after the marker, or "" where there is none.
std::string runc_steps(const std::string& readme) {
  const size_t marker = readme.find(kMarker);
  if (marker == std::string::npos) return "";
  const std::string open = "```sh\n";
  const size_t begin = readme.find(open, marker);
  const size_t end = readme.find("```\n", begin + open.size());
  if (begin == std::string::npos || end == std::string::npos) return "";
  return readme.substr(begin + open.size(), end - begin - open.size());
}

// The container's name: the last word of the last step.
std::string container_name(const std::string& steps) {
  const std::string last = steps.substr(steps.rfind('\n', steps.size() - 2) + 1);
  const std::string trimmed = last.substr(0, last.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind(' ') + 1);
}

class ReadmeRuncSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a container with runc needs root";
    steps_ = runc_steps(read_text(std::string(HEARTBEAT_SOURCE_DIR) + "/" + kDocument));
    ASSERT_FALSE(steps_.empty()) << "no shell block after \"" << kMarker << "\" in " << kDocument;
    name_ = container_name(steps_);
    // runc keeps its containers by name in one place for the whole machine.
    ASSERT_NE(run_command({HEARTBEAT_RUNC, "state", name_}).status, 0)
        << "a container named " << name_ << " already exists";
    std::filesystem::create_directory(dir_.path() / "checkout");
    std::filesystem::create_directory(dir_.path() / "tmp");
    std::filesystem::create_directory_symlink(HEARTBEAT_BUILD_DIR, dir_.path() / "checkout/build");
  }

  void TearDown() override {
    if (name_.empty()) return;
    run_command({HEARTBEAT_RUNC, "delete", "--force", name_});
  }

  ScratchDir dir_;
  std::string steps_;
  std::string name_;
};

TEST_F(ReadmeRuncSteps, RunTheImageAsWrittenInAScratchFolder) {
  // env -C starts the shell in the checkout; mktemp -d makes its folder in the
  // test's scratch folder, which goes with the test.
  LaunchOptions options = launching("/usr/bin/env");
  options.args = {"-C", dir_ / "checkout", "TMPDIR=" + dir_ / "tmp", "sh", "-e", "-c", steps_};
  Child steps = Child::launch(options);
  ASSERT_EQ(steps.read_stdout(kLineSize, Duration{60000}), kStartLine)
      << steps.rest_of_stderr(Duration{100});

  // `runc run` in the foreground passes the signals it gets on to the
  // container, as it does a user's Ctrl-C.
  std::vector<pid_t> runc;
  ASSERT_TRUE(wait_until([&] {
    runc = children_of(steps.pid());
    return runc.size() == 1;
  }));
  ASSERT_EQ(kill(runc.front(), SIGTERM), 0);
  ASSERT_TRUE(ends_as(steps, "exited with 143", Duration{5000}));
  EXPECT_EQ(steps.rest_of_stdout(), "");
  EXPECT_EQ(steps.rest_of_stderr(), "");
  std::vector<std::string> in_checkout;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "checkout")) {
    in_checkout.push_back(entry.path().filename());
  }
  EXPECT_EQ(in_checkout, std::vector<std::string>{"build"}) << "the steps wrote into the checkout";
}

}  // namespace
}  // namespace hbtest
