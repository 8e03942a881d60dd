// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

#include "heartbeat.hpp"

namespace hbtest {

// The report's deadline of 2 s, as the manual promises it: stated here, not
// taken from the program's constant, so that a deadline changed there fails
// the cases that wait for it as well as the documents' checks.
inline constexpr Duration kReportDeadline = std::chrono::seconds(2);
// How long after its deadline a report given up may be seen to end on a
// loaded machine: the timer's signal, the exit and the test's own wake-up.
inline constexpr Duration kReportDeadlineMargin{1500};

// Waits for a child whose report is stuck to end as `outcome` (as
// describe_wait_status gives it), and checks that it ended no sooner than the
// report's deadline after `signalled`, when the signal that began the report
// was sent, and within the margin after it.
inline ::testing::AssertionResult ends_at_the_report_deadline(Child& child,
                                                              const std::string& outcome,
                                                              Clock::time_point signalled) {
  const auto latest = signalled + kReportDeadline + kReportDeadlineMargin;
  const auto status = child.wait_exit(std::chrono::duration_cast<Duration>(latest - Clock::now()));
  const auto after = std::chrono::duration_cast<Duration>(Clock::now() - signalled);
  const std::string deadline =
      "the report's deadline of " + std::to_string(kReportDeadline.count()) + " ms";
  if (!status) {
    return ::testing::AssertionFailure()
           << "still running " << after.count() << " ms after the signal, past " << deadline;
  }
  if (describe_wait_status(*status) != outcome) {
    return ::testing::AssertionFailure()
           << describe_wait_status(*status) << ", expected " << outcome;
  }
  if (after < kReportDeadline) {
    return ::testing::AssertionFailure()
           << "ended " << after.count() << " ms after the signal, before " << deadline;
  }
  return ::testing::AssertionSuccess() << "ended " << after.count() << " ms after the signal";
}

}  // namespace hbtest
