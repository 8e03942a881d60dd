// SPDX-License-Identifier: MIT
// The image in Docker: `docker load` of the archive, `docker run` locked
// down, `docker stop` and `docker kill`, and every path of the program under
// the shipped seccomp profile. The test runs a dockerd of its own on a
// containerd of its own, with their roots, state, sockets and configuration
// in a scratch folder.
#include "support/docker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/engine.hpp"
#include "support/heartbeat.hpp"
#include "support/json.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

const std::string kArchive = std::string(HEARTBEAT_BUILD_DIR) + "/heartbeat-oci.tar";
const std::string kImage = std::string("heartbeat:") + HEARTBEAT_VERSION;
// Starting the daemons, and creating a container on the first run, come
// before the start line.
constexpr Duration kStartDeadline{60000};

// `docker run` locked down as the README shows, with the image's user named
// again, group and all: nothing heartbeat does not need.
const std::vector<std::string> kLockedDown = {
    "--read-only", "--cap-drop", "ALL",    "--security-opt", "no-new-privileges",
    "--network",   "none",       "--user", "65534:65534"};
const std::vector<std::string> kShippedProfile = {"--security-opt",
                                                  "seccomp=" HEARTBEAT_SECCOMP_PROFILE};

// Output made only of whole alive lines, as may follow the lines a test has
// read when the process ends.
bool only_alive_lines(const std::string& output) {
  for (size_t at = 0; at < output.size(); at += kLineSize) {
    if (output.compare(at, kLineSize, kAliveLine) != 0) return false;
  }
  return true;
}

::testing::AssertionResult started(const std::string& stage, const RunResult& result) {
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << stage << ": " << result.out << result.err;
}

// A dockerd of the test's own (support/docker.hpp), with the image loaded.
class InDocker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*HEARTBEAT_DOCKERD == '\0' || *HEARTBEAT_DOCKER == '\0') {
      GTEST_SKIP() << "dockerd and docker were not found when the build was configured "
                      "(Debian's docker.io)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "running dockerd and its containers needs root";
    ASSERT_TRUE(scope_.enter());
    ASSERT_TRUE(daemons_.start(kStartDeadline));
    load_ = docker({"load", "--input", kArchive}, kStartDeadline);
    ASSERT_TRUE(started("docker load", load_));
  }

  void TearDown() override {
    if (!daemons_.running()) return;
    docker({"rm", "--force", id_});
    attached_.reset();
    daemons_.stop();
  }

  std::vector<std::string> docker_args(const std::vector<std::string>& args) const {
    return daemons_.docker_args(args);
  }

  RunResult docker(const std::vector<std::string>& args, Duration timeout = kDeadline) const {
    return daemons_.docker(args, timeout);
  }

  // `docker run` of the image with the locked-down options, then `extra`.
  std::vector<std::string> run_args(const std::vector<std::string>& mode,
                                    const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"run", "--name", id_};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), kLockedDown.begin(), kLockedDown.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kImage);
    return args;
  }

  ::testing::AssertionResult run_detached(const std::vector<std::string>& extra = {}) const {
    return started("docker run", docker(run_args({"--detach"}, extra), kStartDeadline));
  }

  // `docker run` in the foreground, its output streamed to the test.
  void run_attached(const std::vector<std::string>& extra) {
    attached_.emplace(Child::launch(launching(docker_args(run_args({}, extra)))));
  }

  std::string inspect(const std::string& format) const {
    const RunResult result = docker({"inspect", "--format", format, id_});
    return result.status == 0 ? result.out : "(docker inspect failed: " + result.err + ")";
  }

  // The container's process as the machine sees it; 0 when there is none.
  pid_t container_pid() const {
    const RunResult result = docker({"inspect", "--format", "{{.State.Pid}}", id_});
    return result.status == 0 ? static_cast<pid_t>(std::stol(result.out)) : 0;
  }

  ::testing::AssertionResult logs_show(const std::string& out) const {
    if (wait_until([&] { return docker({"logs", id_}).out == out; }, kStartDeadline)) {
      return ::testing::AssertionSuccess();
    }
    const RunResult logs = docker({"logs", id_});
    return ::testing::AssertionFailure() << "docker logs: " << logs.out << logs.err;
  }

  ScratchDir dir_;
  std::string id_ = "heartbeat-test-" + std::to_string(getpid());
  EngineScope scope_{id_};
  PrivateDocker daemons_{dir_, id_};
  RunResult load_;
  std::optional<Child> attached_;
};

TEST_F(InDocker, LoadsTheArchiveAsTheImageItHolds) {
  EXPECT_EQ(load_.out, "Loaded image: " + kImage + "\n");
  const RunResult manifest =
      run_command({HEARTBEAT_SKOPEO, "inspect", "--raw", "oci-archive:" + kArchive});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  EXPECT_EQ(docker({"image", "inspect", "--format", "{{.Id}}", kImage}).out,
            jq(".config.digest", manifest.out));
}

TEST_F(InDocker, RunsLockedDownAsPid1AndEndsOnStopWithin1sWithStatus143) {
  ASSERT_TRUE(run_detached());
  ASSERT_TRUE(logs_show(kStartLine));
  const pid_t pid = container_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(runs_as_pid1_with(
      pid, {kAsNobody, kInNobodysGroup, kWithoutCapabilities, kWithoutNewPrivileges}));
  EXPECT_EQ(network_interfaces(pid), std::vector<std::string>{"lo"});
  ASSERT_TRUE(reaches_pause(pid));

  // From the start of `docker stop` to the end of the process; the command
  // itself then still cleans up after the container.
  Child stop = Child::launch(launching(docker_args({"stop", id_})));
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }, Duration{1000}))
      << "still running a second after docker stop began";
  ASSERT_TRUE(ends_as(stop, "exited with 0")) << stop.rest_of_stderr();
  EXPECT_EQ(inspect("{{.State.ExitCode}}"), "143\n");
  const RunResult logs = docker({"logs", id_});
  EXPECT_EQ(logs.out, kStartLine);
  EXPECT_EQ(logs.err, "");
}

TEST_F(InDocker, QuitWritesTheReportToTheLogAndEndsWithStatus2) {
  ASSERT_TRUE(run_detached());
  ASSERT_TRUE(logs_show(kStartLine));
  const pid_t pid = container_pid();
  ASSERT_TRUE(reaches_pause(pid));

  ASSERT_TRUE(started("docker kill", docker({"kill", "--signal", "QUIT", id_})));
  EXPECT_EQ(docker({"wait", id_}).out, "2\n");
  const RunResult logs = docker({"logs", id_});
  EXPECT_EQ(logs.out, kStartLine);
  EXPECT_THAT(logs.err, StartsWith("SIGQUIT: quit\n"));
}

// The test build with the short interval in place of the shipped binary, so
// that the alive line comes within the test, run under the shipped profile
// in the foreground. Each case checks the start line, an alive line and
// PID 1 first.
class InDockerUnderTheShippedProfile : public InDocker {
 protected:
  void start_short_interval() {
    std::vector<std::string> extra = kShippedProfile;
    extra.insert(extra.end(),
                 {"--volume", std::string(HEARTBEAT_SHORT_INTERVAL_BINARY) + ":/heartbeat:ro"});
    run_attached(extra);
    ASSERT_EQ(attached_->read_stdout(kLineSize, kStartDeadline), kStartLine)
        << attached_->rest_of_stderr(Duration{100});
    ASSERT_EQ(attached_->read_stdout(kLineSize, kDeadline + kShortInterval), kAliveLine);
    pid_ = container_pid();
    ASSERT_GT(pid_, 0);
    EXPECT_TRUE(runs_as_pid1_with(pid_, {kUnderSeccompFilter}));
  }

  void kill_container(const char* signal) const {
    ASSERT_TRUE(started("docker kill", docker({"kill", "--signal", signal, id_})));
  }

  // The foreground `docker run` passes the container's exit status on.
  void expect_end(const std::string& status, const std::string& stderr_start) {
    ASSERT_TRUE(ends_as(*attached_, status));
    const std::string rest = attached_->rest_of_stdout();
    EXPECT_TRUE(only_alive_lines(rest)) << rest;
    const std::string err = attached_->rest_of_stderr();
    if (stderr_start.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_THAT(err, StartsWith(stderr_start));
    }
  }

  pid_t pid_ = 0;
};

struct SignalCase {
  const char* name;
  const char* signal;  // as `docker kill --signal` takes it
  const char* status;
  const char* stderr_start;  // empty: nothing on standard error
};

void PrintTo(const SignalCase& param, std::ostream* out) { *out << param.name; }

class EndsInDockerUnderTheShippedProfile : public InDockerUnderTheShippedProfile,
                                           public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndsInDockerUnderTheShippedProfile, OnTheSignal) {
  start_short_interval();
  if (HasFatalFailure()) return;
  kill_container(GetParam().signal);
  expect_end(GetParam().status, GetParam().stderr_start);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndsInDockerUnderTheShippedProfile,
                         ::testing::Values(SignalCase{"Term", "TERM", "exited with 143", ""},
                                           SignalCase{"Int", "INT", "exited with 130", ""},
                                           SignalCase{"Hup", "HUP", "exited with 129", ""},
                                           SignalCase{"QuitWithReport", "QUIT", "exited with 2",
                                                      "SIGQUIT: quit\n"}),
                         NamedAfterField());

// Lines written before the stop may still be on their way through the
// engine, so the process's own count of bytes written tells what it did.
TEST_F(InDockerUnderTheShippedProfile, StopsAndContinues) {
  start_short_interval();
  if (HasFatalFailure()) return;
  const std::string io = proc_path(pid_, "io");
  kill_container("STOP");
  ASSERT_TRUE(wait_until([&] { return process_state(pid_) == 'T'; }));
  const long written = proc_field(io, "wchar");
  EXPECT_FALSE(wait_until([&] { return proc_field(io, "wchar") != written; }, 3 * kShortInterval))
      << "wrote while stopped";
  kill_container("CONT");
  EXPECT_TRUE(wait_until([&] { return proc_field(io, "wchar") > written; }))
      << "no line after continuing";
  kill_container("TERM");
  expect_end("exited with 143", "");
}

struct CallsCase {
  const char* name;
  std::vector<std::string> profile;  // `docker run` options
  const char* answers;               // what the probe says
};

void PrintTo(const CallsCase& param, std::ostream* out) { *out << param.name; }

class CallsInDocker : public InDocker, public ::testing::WithParamInterface<CallsCase> {};

// A small static program in the place of heartbeat tries to open a socket
// and to fork: what heartbeat never does.
TEST_P(CallsInDocker, AreRefusedOutsideTheProfile) {
  std::vector<std::string> extra = GetParam().profile;
  extra.insert(extra.end(), {"--volume", std::string(HEARTBEAT_CALL_PROBE) + ":/probe:ro",
                             "--entrypoint", "/probe"});
  run_attached(extra);
  EXPECT_EQ(attached_->rest_of_stdout(kStartDeadline), GetParam().answers)
      << attached_->rest_of_stderr(Duration{100});
  ASSERT_TRUE(ends_as(*attached_, "exited with 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, CallsInDocker,
    ::testing::Values(CallsCase{"ShippedProfile", kShippedProfile,
                                "socket refused\nfork refused\n"},
                      CallsCase{"DockersDefaultProfile", {}, "socket allowed\nfork allowed\n"}),
    NamedAfterField());

}  // namespace
}  // namespace hbtest
