// SPDX-License-Identifier: MIT
// The image in podman: `podman run` of the archive, locked down, and stopped
// with `podman stop`; and every path of heartbeat's life under its seccomp
// profile. Each with the runtime named (podman would otherwise pick crun
// where it is installed), runc and crun. Podman's storage, state and
// configuration are the test's own, in a scratch folder.
#include "support/podman.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/life_paths.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
// Copying the image into podman's storage comes before the start line.
constexpr Duration kStartDeadline{60000};

class ImageInPodman : public InPodman, public ::testing::TestWithParam<Runtime> {
 protected:
  ImageInPodman() : InPodman(GetParam()) {}
  void SetUp() override { set_up(); }
  void TearDown() override { tear_down(); }
};

TEST_P(ImageInPodman, RunsLockedDownAndEndsOnStopWithStatus143) {
  // The limits podman would give by default are above what a root without
  // CAP_SYS_RESOURCE may set, as in a sandbox; heartbeat needs a handful.
  container_.emplace(Child::launch(launching(podman_args(
      {"run", "--rm", "--name", id_, "--cgroup-parent", "/" + id_, "--read-only", "--cap-drop",
       "all", "--security-opt", "no-new-privileges", "--network", "none", "--ulimit",
       "nofile=1024:1024", "--ulimit", "nproc=1024:1024", "oci-archive:" + kArchive}))));
  ASSERT_EQ(container_->read_stdout(kLineSize, kStartDeadline), kStartLine)
      << container_->rest_of_stderr(Duration{100});

  const RunResult inspect = podman({"inspect", "--format", "{{.State.Pid}}", id_});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  const auto pid = static_cast<pid_t>(std::stol(inspect.out));
  EXPECT_TRUE(runs_as_pid1_with(pid, {kAsNobody, kWithoutCapabilities, kWithoutNewPrivileges}));
  EXPECT_EQ(network_interfaces(pid), std::vector<std::string>{"lo"});
  ASSERT_TRUE(reaches_pause(pid));

  // The whole of `podman stop`, start-up included, as a user waits for it.
  Child stop = Child::launch(launching(podman_args({"stop", id_})));
  ASSERT_TRUE(ends_as(stop, "exited with 0", Duration{1000})) << stop.rest_of_stderr();
  ASSERT_TRUE(ends_as(*container_, "exited with 143"));
  EXPECT_EQ(container_->rest_of_stdout(), "");
  EXPECT_EQ(podman({"ps", "--all", "--quiet"}).out, "");
}

INSTANTIATE_TEST_SUITE_P(Runtime, ImageInPodman, ::testing::ValuesIn(kRuntimes), NamedAfterField());

// A path of heartbeat's life under the shipped seccomp profile, in a given
// runtime: the test build (whose interval is short) from a root folder of
// its own, locked down as the image is, with its standard streams passed
// straight to it, so that it meets a broken pipe itself.
class PathUnderProfileInPodman : public InPodman,
                                 public ::testing::TestWithParam<std::tuple<Runtime, LifePath>> {
 protected:
  PathUnderProfileInPodman() : InPodman(std::get<0>(GetParam())) {}
  void SetUp() override { set_up(); }
  void TearDown() override { tear_down(); }
};

TEST_P(PathUnderProfileInPodman, EndsAsWithoutIt) {
  const LifePath& path = std::get<1>(GetParam());
  std::filesystem::create_directories(dir_ / "rootfs");
  std::filesystem::copy_file(HEARTBEAT_SHORT_INTERVAL_BINARY, dir_ / "rootfs/heartbeat");
  const std::vector<std::string> args =
      podman_args({"run",
                   "--rm",
                   "--name",
                   id_,
                   "--cgroup-parent",
                   "/" + id_,
                   "--read-only",
                   "--cap-drop",
                   "all",
                   "--security-opt",
                   "no-new-privileges",
                   "--security-opt",
                   "seccomp=" + std::string(HEARTBEAT_SOURCE_DIR) + "/packaging/seccomp.json",
                   "--network",
                   "none",
                   "--user",
                   "65534:65534",
                   "--ulimit",
                   "nofile=1024:1024",
                   "--ulimit",
                   "nproc=1024:1024",
                   "--log-driver",
                   "passthrough",
                   "--rootfs",
                   dir_ / "rootfs",
                   "/heartbeat"});
  LaunchOptions options = launching(args);
  Ends out = make_pipe();
  options.stdout_fd = out.writer.get();
  container_.emplace(Child::launch(options));
  out.writer.reset();
  const auto container_pid = [&] {
    const RunResult inspect = podman({"inspect", "--format", "{{.State.Pid}}", id_});
    return inspect.status == 0 ? static_cast<pid_t>(std::stol(inspect.out)) : -1;
  };
  const std::string seen = drive(
      path, out.reader,
      [&](int signo) {
        podman({"kill", "--signal", std::to_string(signo), id_});
      },
      [&] { return process_state(container_pid()); });
  const auto ended = container_->wait_exit(Duration{10000});
  out.reader.reset();
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_EQ(seen, std::string(kStartLine) + kAliveLine);
  EXPECT_EQ(describe_wait_status(*ended), ending_as_pid1(path));
  EXPECT_EQ(container_->rest_of_stderr(), path.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(Profile, PathUnderProfileInPodman,
                         ::testing::Combine(::testing::ValuesIn(kRuntimes),
                                            ::testing::ValuesIn(kPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<Runtime, LifePath>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace hbtest
