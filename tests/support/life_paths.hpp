// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "heartbeat.hpp"

namespace hbtest {

// One path through the program's life: after the start line (and, with
// `stop_and_continue`, a SIGSTOP and SIGCONT) and one alive line, it ends by
// `signo`, or by the reader closing its end of stdout when `signo` is 0.
struct LifePath {
  const char* name;
  int signo;
  bool stop_and_continue;
  bool as_pid1;  // for the traced runs; a container's process is always PID 1
  const char* stderr_text;
};

inline constexpr char kQuitReport[] =
    "SIGQUIT: quit\nsent from outside this PID namespace as uid 0, or sender details were "
    "dropped\n";

inline constexpr LifePath kPaths[] = {
    {"Term", SIGTERM, false, false, ""},    {"Int", SIGINT, false, false, ""},
    {"Hup", SIGHUP, false, false, ""},      {"QuitReport", SIGQUIT, false, true, kQuitReport},
    {"BrokenPipe", 0, false, false, ""},    {"StopAndContinue", SIGTERM, true, false, ""},
    {"Pid1Term", SIGTERM, false, true, ""}, {"Pid1BrokenPipe", 0, false, true, ""},
};

inline void PrintTo(const LifePath& path, std::ostream* out) { *out << path.name; }

// Drives `path` on a running heartbeat whose stdout is read from `out`
// (closed here for a broken pipe), through `send` (a signal to it) and
// `state` (its process state letter). Returns the stdout read.
inline std::string drive(const LifePath& path, Fd& out, const std::function<void(int)>& send,
                         const std::function<char()>& state) {
  std::string seen = read_with_deadline(out.get(), kLineSize, kDeadline);
  if (path.stop_and_continue) {
    send(SIGSTOP);
    // 't' when stopped under a tracer.
    EXPECT_TRUE(wait_until([&] { return state() == 'T' || state() == 't'; })) << "never stopped";
    send(SIGCONT);
  }
  seen += read_with_deadline(out.get(), kLineSize, kDeadline);
  if (path.signo == 0) {
    out.reset();
  } else {
    send(path.signo);
  }
  return seen;
}

// How the path ends a container's process, which is PID 1 there: with the
// status a shell gives a process the signal ended (SIGPIPE for a broken
// pipe), or 2 after a report.
inline std::string ending_as_pid1(const LifePath& path) {
  const int status = path.signo == SIGQUIT ? 2 : 128 + (path.signo == 0 ? SIGPIPE : path.signo);
  return "exited with " + std::to_string(status);
}

}  // namespace hbtest
