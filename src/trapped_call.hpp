// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Makes the call that a seccomp profile trapped return ENOSYS once the SIGSYS
// handler whose `context` this is returns. What a trapped call leaves in its
// return register differs by architecture (the call's number on one, its
// first argument on another), and either can read as success; a plain
// refusal is what every caller already knows how to read. Async-signal-safe.
void answer_trapped_call_as_refused(void* context);

}  // namespace heartbeat
