// SPDX-License-Identifier: MIT
// A seccomp user-notification supervisor: the calls its rules name are held
// in the kernel and answered by a separate process, which may carry a call
// out, fail it, or answer for the kernel what the kernel itself never would
// (a clock that stands still, a write that reports more bytes than asked).
//
// The supervisor is forked before the filter exists, so its own calls are
// never filtered; the filter's listener reaches it over a socket pair.
#include "notify_supervisor.hpp"

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "seccomp_filter.hpp"

namespace hbtest {
namespace {

// The end of the socket pair each side keeps.
int g_to_supervisor = -1;

// The most a write handed to the supervisor carries out at once.
constexpr size_t kLongestWrite = 65536;

// Each answer by its name in a script, and whether it takes a value
// ("fail=4") or none ("continue").
struct AnswerName {
  const char* name;
  NotifyAnswer::Kind kind;
  bool takes_a_value;
};
constexpr AnswerName kAnswerNames[] = {
    {"continue", NotifyAnswer::Kind::kContinue, false},
    {"frozen", NotifyAnswer::Kind::kFrozen, false},
    {"counting_up", NotifyAnswer::Kind::kCountingUp, false},
    {"fail", NotifyAnswer::Kind::kFail, true},
    {"return", NotifyAnswer::Kind::kReturn, true},
    {"over", NotifyAnswer::Kind::kOver, true},
    {"late", NotifyAnswer::Kind::kLate, true},
    {"late_eintr", NotifyAnswer::Kind::kLateEintr, true},
};

bool parse_answer(const std::string& text, NotifyAnswer& answer) {
  const size_t equals = text.find('=');
  const bool has_a_value = equals != std::string::npos;
  const std::string name = text.substr(0, equals);
  for (const AnswerName& known : kAnswerNames) {
    if (name != known.name || has_a_value != known.takes_a_value) continue;
    answer.kind = known.kind;
    if (has_a_value) answer.value = std::stol(text.substr(equals + 1));
    return true;
  }
  return false;
}

// The process's memory, through the kernel's cross-process copy: how many
// bytes could be read from `address` on, up to `size`.
size_t copy_from(pid_t pid, uint64_t address, void* data, size_t size) {
  iovec local{data, size};
  iovec remote{reinterpret_cast<void*>(address), size};  // NOLINT: an address in another process
  const ssize_t copied = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  return copied > 0 ? static_cast<size_t>(copied) : 0;
}
bool copy_to(pid_t pid, uint64_t address, const void* data, size_t size) {
  iovec local{const_cast<void*>(data), size};            // NOLINT: the kernel only reads it
  iovec remote{reinterpret_cast<void*>(address), size};  // NOLINT: an address in another process
  return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

class Supervisor {
 public:
  explicit Supervisor(std::vector<NotifyRule> rules) : rules_(std::move(rules)) {
    calls_made_.assign(rules_.size(), 0);
    frozen_.assign(rules_.size(), {-1, 0});
  }

  [[noreturn]] void serve(int listener) {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) _exit(1);
    std::vector<char> request_buffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> response_buffer(
        std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* request = reinterpret_cast<seccomp_notif*>(request_buffer.data());
    auto* response = reinterpret_cast<seccomp_notif_resp*>(response_buffer.data());
    for (;;) {
      std::fill(request_buffer.begin(), request_buffer.end(), 0);
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
        // ENOENT: the caller went away before its call was read.
        if (errno == EINTR || errno == ENOENT) continue;
        _exit(0);
      }
      std::fill(response_buffer.begin(), response_buffer.end(), 0);
      response->id = request->id;
      answer(*request, *response);
      // ENOENT: the caller was interrupted or died meanwhile; nothing to do.
      (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
    }
  }

 private:
  void answer(const seccomp_notif& request, seccomp_notif_resp& response) {
    size_t rule = 0;
    while (rule < rules_.size() && rules_[rule].call != request.data.nr) ++rule;
    if (rule == rules_.size()) {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      return;
    }
    const std::vector<NotifyAnswer>& script = rules_[rule].script;
    const NotifyAnswer& next = script[std::min(calls_made_[rule]++, script.size() - 1)];
    switch (next.kind) {
      case NotifyAnswer::Kind::kContinue:
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        return;
      case NotifyAnswer::Kind::kFail:
        response.error = static_cast<int32_t>(-next.value);
        return;
      case NotifyAnswer::Kind::kReturn:
        response.val = next.value;
        return;
      case NotifyAnswer::Kind::kFrozen:
        answer_frozen_clock(request, frozen_[rule], response);
        return;
      case NotifyAnswer::Kind::kOver:
        answer_over_reported_write(request, next.value, response);
        return;
      case NotifyAnswer::Kind::kLate:
        // A sleep cut short that still says it slept the whole time: the
        // caller really blocks, for less than it asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(next.value));
        response.val = 0;
        return;
      case NotifyAnswer::Kind::kLateEintr:
        std::this_thread::sleep_for(std::chrono::milliseconds(next.value));
        response.error = -EINTR;
        return;
      case NotifyAnswer::Kind::kCountingUp:
        answer_counting_up(request, calls_made_[rule], response);
        return;
    }
  }

  // getrusage(who, rusage*): nothing but a count of voluntary context
  // switches that goes up by one at each call, whatever happened.
  static void answer_counting_up(const seccomp_notif& request, size_t calls,
                                 seccomp_notif_resp& response) {
    rusage usage{};
    usage.ru_nvcsw = static_cast<long>(calls);
    if (!copy_to(request.pid, request.data.args[1], &usage, sizeof usage)) {
      response.error = -EFAULT;
    }
  }

  // clock_gettime(clock, timespec*): the time the first call read, every
  // time, in the two-long layout of this machine's kernel.
  static void answer_frozen_clock(const seccomp_notif& request, timespec& frozen,
                                  seccomp_notif_resp& response) {
    if (frozen.tv_sec < 0 &&
        clock_gettime(static_cast<clockid_t>(request.data.args[0]), &frozen) != 0) {
      response.error = -errno;
      return;
    }
    const long span[2] = {frozen.tv_sec, frozen.tv_nsec};
    if (!copy_to(request.pid, request.data.args[1], span, sizeof span)) response.error = -EFAULT;
  }

  // write(fd, buffer, count): what of the buffer can be read is written by
  // the supervisor to the same open file, and the call answered with
  // `reported` bytes whatever went out, as a supervisor that miscounts would.
  static void answer_over_reported_write(const seccomp_notif& request, long reported,
                                         seccomp_notif_resp& response) {
    std::vector<char> bytes(std::min<size_t>(request.data.args[2], kLongestWrite));
    const size_t readable =
        copy_from(request.pid, request.data.args[1], bytes.data(), bytes.size());
    const int process = static_cast<int>(syscall(SYS_pidfd_open, request.pid, 0));
    const int fd = process < 0
                       ? -1
                       : static_cast<int>(syscall(SYS_pidfd_getfd, process,
                                                  static_cast<int>(request.data.args[0]), 0));
    // What the write itself came to is not passed on: that is the fault.
    if (fd >= 0) (void)write(fd, bytes.data(), readable);
    response.val = reported;
    if (fd >= 0) close(fd);
    if (process >= 0) close(process);
  }

  std::vector<NotifyRule> rules_;
  std::vector<size_t> calls_made_;
  std::vector<timespec> frozen_;
};

int receive_descriptor(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

bool send_descriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(socket, &message, 0) == 1;
}

}  // namespace

bool parse_notify_rule(const std::string& text, NotifyRule& rule) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  rule.call = std::stol(text.substr(0, colon));
  std::stringstream stream(text.substr(colon + 1));
  std::string item;
  while (std::getline(stream, item, ',')) {
    const size_t times = item.find('*');
    const long count = times == std::string::npos ? 1 : std::stol(item.substr(times + 1));
    NotifyAnswer answer;
    if (count < 1 || !parse_answer(item.substr(0, times), answer)) return false;
    rule.script.insert(rule.script.end(), static_cast<size_t>(count), answer);
  }
  return !rule.script.empty();
}

bool start_supervisor(const std::vector<NotifyRule>& rules) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t target = getpid();
  const pid_t supervisor = fork();
  if (supervisor < 0) return false;
  if (supervisor == 0) {
    close(ends[0]);
    // Dies with the process it supervises, which is its parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != target) _exit(0);
    // Its own standard descriptors are the test's pipes: let them go, so that
    // the test sees end of file once the supervised process is gone.
    const int listener = receive_descriptor(ends[1]);
    close(ends[1]);
    if (listener < 0) _exit(1);
    close_range(0, 2, 0);
    Supervisor(rules).serve(listener);
  }
  close(ends[1]);
  g_to_supervisor = ends[0];
  return true;
}

bool install_notify_filter(const std::vector<NotifyRule>& rules) {
  std::vector<long> calls;
  for (const NotifyRule& rule : rules) calls.push_back(rule.call);
  std::vector<sock_filter> program =
      filter_program(calls, {SECCOMP_RET_USER_NOTIF, SECCOMP_RET_ALLOW});
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int listener = static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  if (listener < 0) return false;
  const bool sent = send_descriptor(g_to_supervisor, listener);
  close(listener);
  close(g_to_supervisor);
  return sent;
}

}  // namespace hbtest
