// SPDX-License-Identifier: MIT
#include "registry.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "watch/proc.hpp"

namespace hbtest {
namespace {

constexpr int kTries = 5;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nothing listens on now, as the kernel picks one. Another process
// may take it before the registry does; start() then tries another.
int free_port() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return -1;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

bool answers_on(int port) {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected =
      connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(connection);
  return connected;
}

}  // namespace

::testing::AssertionResult Registry::start(const std::string& binary) {
  for (int i = 0; i < kTries; ++i) {
    const int port = free_port();
    if (port > 0 && try_port(binary, port)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the registry never answered:\n" << log();
}

bool Registry::try_port(const std::string& binary, int port) {
  host_ = "127.0.0.1:" + std::to_string(port);
  // No debug or metrics listener, no notifications, no authentication: the
  // one port, on loopback only.
  std::ofstream(dir_ / "config.yml")
      << "version: 0.1\n"
      << "log:\n  level: info\n"
      << "storage:\n  filesystem:\n    rootdirectory: " << dir_ / "storage"
      << "\n  delete:\n    enabled: true\n"
      << "http:\n  addr: " << host_ << "\n";
  const int log =
      open((dir_ / "registry.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  LaunchOptions options;
  options.binary = binary;
  options.args = {"serve", dir_ / "config.yml"};
  // Without its log the registry serves all the same; only a failure message
  // would lack its side.
  options.stdout_fd = log >= 0 ? log : kDevNull;
  options.stderr_fd = options.stdout_fd;
  daemon_.emplace(Child::launch(options));
  if (log >= 0) close(log);
  // It either listens, or ends: the port was taken meanwhile.
  bool ended = false;
  const bool listening = wait_until([&] {
    ended = daemon_->wait_exit(Duration{0}).has_value();
    return ended || answers_on(port);
  });
  if (listening && !ended) return true;
  if (ended) daemon_.reset();
  return false;
}

std::string Registry::log() const { return read_text(dir_ / "registry.log"); }

Registry::~Registry() {
  if (!daemon_) return;
  daemon_->signal(SIGTERM);
  // One that does not end in time is killed with its process group.
  if (!daemon_->wait_exit()) daemon_.reset();
}

}  // namespace hbtest
