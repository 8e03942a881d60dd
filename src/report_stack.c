/* SPDX-License-Identifier: MIT */
/* The diagnostic report's own signal stack, in common storage: the linker
 * places that after every other zero-filled object. Among them, it would push
 * the C library's own variables onto a page past its end, written at start-up
 * and resident for the life of the process; at the end, no page of it is
 * resident until a report runs on it. C, because C++ has no common storage. */
#include "report_stack.h"

__attribute__((common)) char heartbeat_report_stack[HEARTBEAT_REPORT_STACK_BYTES];
