// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "child.hpp"
#include "scratch.hpp"

namespace hbtest {

// A registry of the test's own: Debian's docker-registry binary on 127.0.0.1
// and a port that was free, speaking plain HTTP (every engine here takes that
// on loopback), with its configuration, storage and log in a scratch folder.
// Stopped by its pid when the object goes, whatever the test's outcome.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Starts the registry and waits until it answers on its port.
  ::testing::AssertionResult start(const std::string& binary);

  // 127.0.0.1:<port>, as image references name the registry.
  const std::string& host() const { return host_; }
  std::string log() const;

 private:
  bool try_port(const std::string& binary, int port);

  ScratchDir dir_;
  std::string host_;
  std::optional<Child> daemon_;
};

}  // namespace hbtest
