// SPDX-License-Identifier: MIT
// The diagnostic report's second line, which says where the signal came from,
// for each way a signal can reach the process: sent by another process in
// each of the ways the system offers, or raised by a fault of the CPU.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/heartbeat.hpp"
#include "support/tight_stack.hpp"

namespace hbtest {
namespace {

// Beyond the range of a signed 32-bit number, so that it shows whether the
// uid is printed as the unsigned number it is.
constexpr uid_t kLargeUid = 4000000000U;
constexpr uintptr_t kFaultAddress = 0xdeadbeef0;

std::string sent_by(pid_t pid, uid_t uid) {
  return "sent by pid " + std::to_string(pid) + ", uid " + std::to_string(uid);
}

std::string by_kill(pid_t target, int signo) {
  EXPECT_EQ(kill(target, signo), 0);
  return sent_by(getpid(), getuid());
}

std::string by_sigqueue(pid_t target, int signo) {
  EXPECT_EQ(sigqueue(target, signo, sigval{7}), 0);
  return sent_by(getpid(), getuid());
}

std::string by_tgkill(pid_t target, int signo) {
  EXPECT_EQ(syscall(SYS_tgkill, target, target, signo), 0);
  return sent_by(getpid(), getuid());
}

// Waits, with a deadline, for a state change of a process this test traces
// or has forked.
std::optional<int> wait_for_change(pid_t pid) {
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG | __WALL) == pid; })) {
    return std::nullopt;
  }
  return status;
}

// A sender whose real uid is large: it keeps uid 0 as its effective uid, and
// with it the right to signal the target, but the kernel reports the real one.
std::string by_sender_with_large_uid(pid_t target, int signo) {
  const pid_t sender = fork();
  if (sender == 0) {
    if (setresuid(kLargeUid, -1, -1) != 0) _exit(1);
    _exit(kill(target, signo) == 0 ? 0 : 2);
  }
  EXPECT_GT(sender, 0);
  const auto status = wait_for_change(sender);
  EXPECT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "the sender failed";
  return sent_by(sender, kLargeUid);
}

// A signal as the kernel itself would deliver it, made with ptrace: the
// signal is stopped on its way in and its information rewritten to `code` and
// `address` before it is let through.
void rewrite_on_delivery(pid_t target, int signo, int code, uintptr_t address) {
  if (ptrace(PTRACE_SEIZE, target, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "PTRACE_SEIZE: " << strerror(errno);
    return;
  }
  EXPECT_EQ(kill(target, signo), 0);
  const auto stop = wait_for_change(target);
  if (!stop.has_value() || !WIFSTOPPED(*stop) || WSTOPSIG(*stop) != signo) {
    ADD_FAILURE() << "no signal-delivery stop for " << signal_name(signo);
    return;
  }
  siginfo_t info{};
  EXPECT_EQ(ptrace(PTRACE_GETSIGINFO, target, nullptr, &info), 0);
  info.si_code = code;
  info.si_addr = reinterpret_cast<void*>(address);
  EXPECT_EQ(ptrace(PTRACE_SETSIGINFO, target, nullptr, &info), 0);
  EXPECT_EQ(ptrace(PTRACE_DETACH, target, nullptr, signo), 0);
}

// A fault of the CPU: an access to an unmapped address, or for SIGBUS to an
// address that does not exist.
std::string by_cpu_fault(pid_t target, int signo) {
  const int code = signo == SIGBUS ? static_cast<int>(BUS_ADRERR) : static_cast<int>(SEGV_MAPERR);
  rewrite_on_delivery(target, signo, code, kFaultAddress);
  return "fault at address 0xdeadbeef0";
}

// Raised by the kernel for no particular address, as for a general
// protection fault: SI_KERNEL, and no address.
std::string by_kernel(pid_t target, int signo) {
  rewrite_on_delivery(target, signo, SI_KERNEL, 0);
  return "raised by the kernel";
}

// Queued while the process may keep no details of pending signals (its
// pending-signal limit is 0): the kernel delivers the signal as if sent with
// kill() by pid 0, uid 0, just as for a sender outside the PID namespace.
std::string with_details_dropped(pid_t target, int signo) {
  EXPECT_EQ(sigqueue(target, signo, sigval{7}), 0);
  return "sent from outside this PID namespace as uid 0, or sender details were dropped";
}

struct OriginCase {
  const char* name;
  int signo;
  const char* first_line;
  // Delivers the signal and returns the second line the report must give.
  std::string (*deliver)(pid_t target, int signo);
  bool needs_root;
  bool no_pending_signal_details = false;
};

void PrintTo(const OriginCase& param, std::ostream* out) { *out << param.name; }

class ReportOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ReportOrigin, SecondLineSaysWhereTheSignalCameFrom) {
  const OriginCase& param = GetParam();
  if (param.needs_root && geteuid() != 0) GTEST_SKIP() << "changing the uid needs root";
  LaunchOptions options = shipped();
  if (param.no_pending_signal_details) {
    options.launcher.insert(options.launcher.begin(), {HEARTBEAT_PRLIMIT, "--sigpending=0", "--"});
  }
  Child child = Child::launch(options);
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine);
  ASSERT_TRUE(reaches_pause(child));

  const std::string origin = param.deliver(child.pid(), param.signo);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ends_as(child, "exited with 2"));
  EXPECT_EQ(child.rest_of_stdout(), "");
  EXPECT_EQ(child.rest_of_stderr(), std::string(param.first_line) + "\n" + origin + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReportOrigin,
    ::testing::Values(
        OriginCase{"kill", SIGQUIT, "SIGQUIT: quit", by_kill, false},
        OriginCase{"sigqueue", SIGSYS, "SIGSYS: bad system call", by_sigqueue, false},
        OriginCase{"tgkill", SIGABRT, "SIGABRT: abort", by_tgkill, false},
        OriginCase{"sender_uid_4000000000", SIGQUIT, "SIGQUIT: quit", by_sender_with_large_uid,
                   true},
        OriginCase{"cpu_fault", SIGSEGV, "SIGSEGV: segmentation violation", by_cpu_fault, false},
        OriginCase{"cpu_fault_SIGBUS", SIGBUS, "SIGBUS: bus error", by_cpu_fault, false},
        OriginCase{"kernel_SIGSEGV", SIGSEGV, "SIGSEGV: segmentation violation", by_kernel, false},
        OriginCase{"kernel_SIGBUS", SIGBUS, "SIGBUS: bus error", by_kernel, false},
        OriginCase{"details_dropped", SIGQUIT, "SIGQUIT: quit", with_details_dropped, false, true}),
    NamedAfterField());

// A stack nearly used up at launch still has room for the report: it runs on
// a stack of its own.
bool starts_on_a_tight_stack(size_t environment_bytes) {
  Child child = Child::launch(on_a_tight_stack(environment_bytes));
  return child.read_stdout(kLineSize, Duration{1000}) == kStartLine;
}

TEST(ReportOnATightStack, IsWrittenInFull) {
  if (under_emulation()) {
    GTEST_SKIP() << "native only: the emulator gives the program a stack of its own, whatever "
                    "RLIMIT_STACK says";
  }
  ASSERT_TRUE(starts_on_a_tight_stack(0)) << "no room to start even without an environment";
  const size_t starts = largest_environment_that_starts(starts_on_a_tight_stack);
  Child child = Child::launch(on_a_tight_stack(starts));
  ASSERT_EQ(child.read_stdout(kLineSize), kStartLine)
      << "with " << starts << " bytes of environment";
  ASSERT_TRUE(reaches_pause(child));
  const std::string expected = "SIGQUIT: quit\n" + by_kill(child.pid(), SIGQUIT) + "\n";
  EXPECT_TRUE(ends_as(child, "exited with 2")) << "with " << starts << " bytes of environment";
  EXPECT_EQ(child.rest_of_stderr(), expected);
  EXPECT_EQ(child.rest_of_stdout(), "");
}

}  // namespace
}  // namespace hbtest
