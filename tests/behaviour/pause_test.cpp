// SPDX-License-Identifier: MIT
// The shipped binary's own pause, seen through strace: one read of the clock
// and one sleep of an hour on the monotonic clock, and not a single system
// call while it idles.
#include <regex>
#include <thread>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"
#include "support/traced.hpp"

namespace hbtest {
namespace {

constexpr int64_t kHourNs = 3600LL * 1000000000LL;
// Long enough to catch any polling or periodic wake-up at a sub-second scale.
constexpr Duration kIdleWatch{1500};

TEST(ShippedPause, IsOneHourOnTheMonotonicClockWithNoOtherCallWhileIdle) {
  const ScratchDir trace_dir;
  const std::string trace_path = trace_dir / "trace";
  Traced traced({"-qq", "-o", trace_path}, launching(HEARTBEAT_BINARY));
  ASSERT_EQ(traced.strace().read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(wait_until([&] {
    return read_text(trace_path).find("clock_nanosleep(") != std::string::npos;
  })) << read_text(trace_path);
  std::this_thread::sleep_for(kIdleWatch);
  const std::string trace = read_text(trace_path);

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
  EXPECT_THAT(before_sleep.substr(clock_read + 1), Not(HasSubstr("clock_gettime"))) << trace;
  const std::string after_sleep = trace.substr(static_cast<size_t>(match.position(0)));
  EXPECT_THAT(after_sleep, Not(HasSubstr("\n"))) << "system calls after the pause began";
  EXPECT_EQ(trace.find("clock_nanosleep("), trace.rfind("clock_nanosleep(")) << trace;
}

}  // namespace
}  // namespace hbtest
