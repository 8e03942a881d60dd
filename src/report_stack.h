/* SPDX-License-Identifier: MIT */
/* The diagnostic report's own signal stack, shared by C and C++. */
#ifndef HEARTBEAT_REPORT_STACK_H
#define HEARTBEAT_REPORT_STACK_H

#ifdef __cplusplus
extern "C" {
#endif

#define HEARTBEAT_REPORT_STACK_BYTES 32768

/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the kernel writes it */
extern char heartbeat_report_stack[HEARTBEAT_REPORT_STACK_BYTES];

#ifdef __cplusplus
}
#endif

#endif
