// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

namespace heartbeat {

// Each waits `span_ns` on the monotonic clock, each with another system call,
// so that a process denied one (by a seccomp profile, say) can use another.
// What they return is only the call's own word that the whole span has
// passed: a profile can make a call "succeed" without waiting, so a caller
// that must not end early checks with the clock.
bool sleep_on_monotonic_clock(int64_t span_ns);
bool sleep_by_nanosleep_call(int64_t span_ns);
bool wait_in_poll(int64_t span_ns);

// Each makes the same call as the wait above it, with a request the kernel
// must refuse (a nanosecond count past a second, more descriptors than a process may
// have). True
// where the call "succeeds" all the same: it is answered without being
// carried out, and what it says about a wait carries nothing.
bool clock_nanosleep_answers_the_impossible();
bool nanosleep_call_answers_the_impossible();
bool poll_answers_the_impossible();

// Witnesses of elapsed time, each read by its own system call, so that a
// profile must refuse every one of them to leave none; false where the call
// fails. The monotonic clock, to the nanosecond.
bool read_monotonic_clock(int64_t& now_ns);
// A timer of the process's own that notifies nobody, armed once to its
// longest: what it has left says how much time has passed, to the nanosecond.
bool read_own_timer(int64_t& now_ns);
// The clock ticks of times(), a hundredth of a second each, which stop while
// the machine is suspended as the monotonic clock does.
bool read_ticks_since_boot(int64_t& now_ns);
inline constexpr int64_t kTickNs = 10000000;
// The uptime of sysinfo(), in whole seconds. It counts time suspended too.
bool read_uptime(int64_t& now_ns);
inline constexpr int64_t kUptimeUnitNs = 1000000000;

// How many times the process has blocked so far (voluntary context switches),
// or -1 where that cannot be read. A call answered without being carried out
// returns without blocking, so this tells a real wait from a pretended one
// where the clock cannot be read.
long times_blocked();
// True where the count's call "succeeds" for a request the kernel must refuse
// (a `who` that names nobody): it is answered without being carried out.
bool getrusage_answers_the_impossible();

}  // namespace heartbeat
