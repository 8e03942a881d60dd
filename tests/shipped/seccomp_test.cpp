// SPDX-License-Identifier: MIT
// The seccomp profile shipped with the release (packaging/seccomp.json):
// every system call the program makes on each path of its life is one the
// profile allows (watched with strace, or with the emulator's own trace of
// the guest under emulation), the whole life runs under the profile in runc,
// and calls outside it fail there with EPERM.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/architectures.hpp"
#include "support/heartbeat.hpp"
#include "support/life_paths.hpp"
#include "support/scratch.hpp"
#include "support/shipped_profile.hpp"

namespace hbtest {
namespace {

// The calls named in a trace of strace -f or of the emulator (both write
// "PID name(args...) = result"), from the exec of `binary` on when the trace
// shows it (strace also sees what ran before: unshare).
std::set<std::string> traced_calls(const std::string& trace_file, const std::string& binary) {
  std::ifstream trace(trace_file);
  const std::regex call(R"(^(\d+) +([a-z0-9_]+)\()");
  std::string program_pid;
  std::set<std::string> calls;
  for (std::string line; std::getline(trace, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    if (match[2] == "execve" && line.find("\"" + binary + "\"") != std::string::npos) {
      program_pid = match[1];
      calls.clear();
    }
    if (program_pid.empty() || match[1] == program_pid) calls.insert(match[2]);
  }
  return calls;
}

class TracedPath : public ::testing::TestWithParam<LifePath> {};

TEST_P(TracedPath, MakesOnlyCallsTheProfileAllows) {
  const LifePath& path = GetParam();
  ScratchDir dir;
  const std::string trace = dir / "trace";
  LaunchOptions options = short_interval();
  std::vector<std::string> command;
  if (path.as_pid1) command = {HEARTBEAT_UNSHARE, "--pid", "--fork", "--kill-child"};
  if (under_emulation()) {
    command.insert(command.end(), {emulator(), "-d", "strace", "-D", trace});
  } else {
    command.insert(command.begin(), {HEARTBEAT_STRACE, "-f", "-qq", "-o", trace});
  }
  command.push_back(options.binary);
  const std::string binary = options.binary;
  options.launcher.clear();
  options.binary = command.front();
  options.args.assign(command.begin() + 1, command.end());
  Ends out = make_pipe();
  options.stdout_fd = out.writer.get();
  Child child = Child::launch(options);
  out.writer.reset();

  // The traced process: the launched one, or the program below strace and
  // unshare, found once it runs.
  pid_t program = child.pid();
  const auto program_pid = [&] {
    pid_t pid = child.pid();
    for (std::vector<pid_t> below = children_of(pid); !below.empty(); below = children_of(pid)) {
      pid = below.front();
    }
    return pid;
  };
  const std::string seen = drive(
      path, out.reader,
      [&](int signo) {
        program = program_pid();
        kill(program, signo);
      },
      [&] { return process_state(program_pid()); });
  out.reader.reset();
  ASSERT_TRUE(child.wait_exit(Duration{10000}).has_value()) << "still running";
  EXPECT_EQ(seen, std::string(kStartLine) + kAliveLine);

  const std::set<std::string> calls = traced_calls(trace, binary);
  ASSERT_FALSE(calls.empty()) << read_text(trace);
  const std::set<std::string> allowed = calls_the_shipped_profile_allows();
  for (const std::string& call : calls) {
    EXPECT_TRUE(allowed.count(call) == 1) << call << " is not in " << kShippedProfile;
  }
}

INSTANTIATE_TEST_SUITE_P(Profile, TracedPath, ::testing::ValuesIn(kPaths), NamedAfterField());

// Every architecture the release builds has its entry in the profile's
// architecture map, which is where an engine on that machine looks for it.
class ArchMap : public ::testing::TestWithParam<Architecture> {};

TEST_P(ArchMap, NamesTheArchitecture) {
  const std::string entry =
      run_command({HEARTBEAT_JQ, "--arg", "name", GetParam().seccomp_architecture,
                   "[.archMap[] | select(.architecture == $name)] | length", kShippedProfile})
          .out;
  EXPECT_EQ(entry, "1\n") << kShippedProfile << " has no archMap entry for "
                          << GetParam().seccomp_architecture << " (cmake/toolchains/"
                          << GetParam().name << ".cmake)";
}

INSTANTIATE_TEST_SUITE_P(Release, ArchMap, ::testing::ValuesIn(kArchitectures), NamedAfterField());

// The profile as an engine hands it to the runtime on this machine: the
// entry of its architecture map that names the native architecture.
std::string native_profile() {
  const Architecture* native = architecture_named(HEARTBEAT_ARCHITECTURE);
  const std::string seccomp_name = native != nullptr ? native->seccomp_architecture : "";
  return run_command({HEARTBEAT_JQ, "-c", "--arg", "name", seccomp_name,
                      "{defaultAction, defaultErrnoRet, syscalls, architectures: "
                      "[.archMap[] | select(.architecture == $name) "
                      "| .architecture, .subArchitectures[]]}",
                      kShippedProfile})
      .out;
}

// A runc container in the foreground, as nobody, with no capabilities, no
// new privileges, a read-only root holding only `program`, and the profile.
// Torn down whatever the test's outcome.
class UnderProfileInRunc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a container with runc needs root";
    if (under_emulation())
      GTEST_SKIP() << "native only: runc runs this machine's own binaries only";
    id_ = "heartbeat-seccomp-" + std::to_string(getpid());
  }

  void TearDown() override {
    if (!started_) return;
    run_command(runc({"kill", id_, "KILL"}));
    run_command(runc({"delete", "--force", id_}));
  }

  ::testing::AssertionResult make_bundle(const std::string& program) {
    std::filesystem::create_directories(dir_ / "bundle/rootfs");
    std::filesystem::copy_file(program, dir_ / "bundle/rootfs/program");
    const RunResult spec = run_command({HEARTBEAT_RUNC, "spec", "--bundle", dir_ / "bundle"});
    if (spec.status != 0) return ::testing::AssertionFailure() << "runc spec: " << spec.err;
    std::ofstream(dir_ / "profile.json") << native_profile();
    const RunResult config = run_command(
        {HEARTBEAT_JQ, "--slurpfile", "profile", dir_ / "profile.json",
         ".process.terminal = false | .process.args = [\"/program\"] | .process.user = "
         "{uid: 65534, gid: 65534} | .process.noNewPrivileges = true | .root.readonly = true | "
         ".process.capabilities = {bounding: [], effective: [], inheritable: [], permitted: [], "
         "ambient: []} | .linux.seccomp = $profile[0]",
         dir_ / "bundle/config.json"});
    if (config.status != 0) return ::testing::AssertionFailure() << "jq: " << config.err;
    std::ofstream(dir_ / "bundle/config.json") << config.out;
    return ::testing::AssertionSuccess();
  }

  Child run(int stdout_fd) {
    LaunchOptions options = launching(runc({"run", "--bundle", dir_ / "bundle", id_}));
    options.stdout_fd = stdout_fd;
    started_ = true;
    return Child::launch(options);
  }

  std::vector<std::string> runc(std::vector<std::string> args) const {
    args.insert(args.begin(), {HEARTBEAT_RUNC, "--root", dir_ / "state"});
    return args;
  }

  pid_t container_pid() const {
    const RunResult state = run_command(runc({"state", id_}));
    std::smatch pid_match;
    if (!std::regex_search(state.out, pid_match, std::regex(R"("pid":\s*(\d+))"))) return -1;
    return static_cast<pid_t>(std::stol(pid_match[1]));
  }

  ScratchDir dir_;
  std::string id_;
  bool started_ = false;
};

class LifeUnderProfileInRunc : public UnderProfileInRunc,
                               public ::testing::WithParamInterface<LifePath> {};

TEST_P(LifeUnderProfileInRunc, EndsAsWithoutIt) {
  const LifePath& path = GetParam();
  ASSERT_TRUE(make_bundle(HEARTBEAT_SHORT_INTERVAL_BINARY));
  Ends out = make_pipe();
  Child container = run(out.writer.get());
  out.writer.reset();
  const std::string seen = drive(
      path, out.reader,
      [&](int signo) {
        run_command(runc({"kill", id_, std::to_string(signo)}));
      },
      [&] { return process_state(container_pid()); });
  const auto ended = container.wait_exit(Duration{10000});
  out.reader.reset();
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_EQ(seen, std::string(kStartLine) + kAliveLine);
  EXPECT_EQ(describe_wait_status(*ended), ending_as_pid1(path));
  EXPECT_EQ(container.rest_of_stderr(), path.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(Profile, LifeUnderProfileInRunc, ::testing::ValuesIn(kPaths),
                         NamedAfterField());

TEST_F(UnderProfileInRunc, RefusesSocketsAndForkWithEperm) {
  ASSERT_TRUE(make_bundle(HEARTBEAT_REFUSED_CALLS));
  Child container = run(kCapture);
  ASSERT_TRUE(ends_as(container, "exited with 0", Duration{10000}));
  EXPECT_EQ(container.rest_of_stdout(), "socket 1\nfork 1\n");
  EXPECT_EQ(container.rest_of_stderr(), "");
}

}  // namespace
}  // namespace hbtest
