// SPDX-License-Identifier: MIT
// A trapped call's result, rewritten in the signal frame the kernel restores
// when the SIGSYS handler returns.
#include "trapped_call.hpp"

#include <errno.h>
#include <signal.h>
#include <ucontext.h>

namespace heartbeat {

void answer_trapped_call_as_refused(void* context) {
  auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext;
  // Each architecture's register for a call's result, and its way of saying
  // the call failed: a negative errno in that register on all but 64-bit
  // POWER, which gives the errno positive with the summary-overflow bit of
  // the condition register set.
#if defined(__x86_64__)
  registers.gregs[REG_RAX] = -ENOSYS;
#elif defined(__aarch64__)
  registers.regs[0] = static_cast<unsigned long>(-ENOSYS);
#elif defined(__arm__)
  registers.arm_r0 = static_cast<unsigned long>(-ENOSYS);
#elif defined(__powerpc64__)
  constexpr int kResult = 3;
  constexpr int kConditionRegister = 38;
  constexpr unsigned long kSummaryOverflow = 0x10000000;
  registers.gp_regs[kResult] = ENOSYS;
  registers.gp_regs[kConditionRegister] |= kSummaryOverflow;
#elif defined(__s390x__)
  constexpr int kResult = 2;
  registers.gregs[kResult] = static_cast<unsigned long>(-ENOSYS);
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr int kResult = 10;  // a0
  registers.__gregs[kResult] = static_cast<unsigned long>(-ENOSYS);
#else
#error "the register a trapped call returns in is not known for this architecture"
#endif
}

}  // namespace heartbeat
