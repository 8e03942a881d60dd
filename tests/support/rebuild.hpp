// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "watch/proc.hpp"

namespace hbtest {

// Where two files first differ, for the failure message.
inline std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

// `second` is the same artifact as `first`, rebuilt at a later second (so that
// any time stamped into it would show), and holds the same non-empty bytes.
inline ::testing::AssertionResult rebuilt_to_the_same_bytes(const std::string& first,
                                                            const std::string& second) {
  struct stat first_stat {};
  struct stat second_stat {};
  if (stat(first.c_str(), &first_stat) != 0) return ::testing::AssertionFailure() << "no " << first;
  if (stat(second.c_str(), &second_stat) != 0) {
    return ::testing::AssertionFailure() << "no " << second;
  }
  if (second_stat.st_mtim.tv_sec <= first_stat.st_mtim.tv_sec) {
    return ::testing::AssertionFailure() << second << " not built at a later second";
  }
  const std::string first_bytes = read_text(first);
  const std::string second_bytes = read_text(second);
  if (first_bytes.empty()) return ::testing::AssertionFailure() << first << " is empty";
  if (first_bytes != second_bytes) {
    return ::testing::AssertionFailure()
           << first << " and " << second
           << " differ: " << first_difference(first_bytes, second_bytes);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace hbtest
