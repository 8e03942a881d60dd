// SPDX-License-Identifier: MIT
// The shipped binary's own pause, seen through strace: one read of the clock
// and one sleep of an hour on the monotonic clock, and not a single system
// call while it idles.
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

constexpr int64_t kHourNs = 3600LL * 1000000000LL;
// Long enough to catch any polling or periodic wake-up at a sub-second scale.
constexpr Duration kIdleWatch{1500};

class ShippedPause : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/heartbeat-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    trace_dir_ = dir;
    trace_path_ = trace_dir_ + "/trace";
  }

  void TearDown() override {
    // Killing the tracer would only detach the traced process, so kill that
    // one first; strace then exits by itself and the Child reaps it.
    if (strace_) {
      for (pid_t traced : children_of(strace_->pid())) kill(traced, SIGKILL);
      strace_.reset();
    }
    unlink(trace_path_.c_str());
    rmdir(trace_dir_.c_str());
  }

  std::string trace_dir_;
  std::string trace_path_;
  std::optional<Child> strace_;
};

TEST_F(ShippedPause, IsOneHourOnTheMonotonicClockWithNoOtherCallWhileIdle) {
  LaunchOptions options = launching(HEARTBEAT_STRACE);
  options.args = {"-qq", "-o", trace_path_, "--", HEARTBEAT_BINARY};
  strace_.emplace(Child::launch(options));
  ASSERT_EQ(strace_->read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(wait_until([&] {
    return read_text(trace_path_).find("clock_nanosleep(") != std::string::npos;
  })) << read_text(trace_path_);
  std::this_thread::sleep_for(kIdleWatch);
  const std::string trace = read_text(trace_path_);

  const std::regex sleep_call(
      R"(clock_nanosleep\(CLOCK_MONOTONIC, 0, \{tv_sec=(\d+), tv_nsec=(\d+)\}, )");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(trace, match, sleep_call)) << trace;
  const int64_t requested = std::stoll(match[1]) * 1000000000LL + std::stoll(match[2]);
  EXPECT_EQ(requested, kHourNs) << "relative sleep of the wrong length";
  // The pause reads the clock once as it begins, by system call (a read
  // through the vDSO would not show here), to check the sleep's end against.
  const std::string before_sleep = trace.substr(0, static_cast<size_t>(match.position(0)));
  const size_t clock_read = before_sleep.find("clock_gettime(CLOCK_MONOTONIC, ");
  EXPECT_NE(clock_read, std::string::npos) << trace;
  EXPECT_EQ(before_sleep.find("clock_gettime", clock_read + 1), std::string::npos) << trace;
  const std::string after_sleep = trace.substr(static_cast<size_t>(match.position(0)));
  EXPECT_EQ(after_sleep.find('\n'), std::string::npos) << "system calls after the pause began:\n"
                                                       << after_sleep;
  EXPECT_EQ(trace.find("clock_nanosleep("), trace.rfind("clock_nanosleep(")) << trace;
}

}  // namespace
}  // namespace hbtest
