// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace hbtest {

// How the supervisor answers one notified call in place of the kernel.
struct NotifyAnswer {
  enum class Kind {
    kContinue,    // let the kernel carry the call out
    kFail,        // fail it with `value` as errno, without carrying it out
    kReturn,      // return `value` without carrying it out
    kFrozen,      // clock_gettime: the same time each call, as the first call read it
    kOver,        // write: carry it out itself, then answer `value` bytes written
    kLate,        // any call: answer 0 after `value` milliseconds, however long it asked for
    kLateEintr,   // any call: fail with EINTR after `value` milliseconds, as an emulator does
    kCountingUp,  // getrusage: one more voluntary context switch at each call, nothing else
  };
  Kind kind = Kind::kContinue;
  long value = 0;
};

// The answers for one system call, in order; the last one answers every call
// after it.
struct NotifyRule {
  long call = -1;
  std::vector<NotifyAnswer> script;
};

// Parses NR:ANSWER[*COUNT][,ANSWER[*COUNT]...], where an ANSWER is
// "continue", "fail=ERRNO", "return=VALUE", "frozen", "over=VALUE", "late=MILLISECONDS",
// "late_eintr=MILLISECONDS" or "counting_up".
// False where the text is not of that form.
bool parse_notify_rule(const std::string& text, NotifyRule& rule);

// Forks the supervisor, a child of this process that dies with it. The
// process then installs the filter with install_notify_filter(), which hands
// the supervisor its listener. False where the fork fails.
bool start_supervisor(const std::vector<NotifyRule>& rules);
// Sends the calls of the rules to the supervisor from here on. Must follow
// start_supervisor().
bool install_notify_filter(const std::vector<NotifyRule>& rules);

}  // namespace hbtest
