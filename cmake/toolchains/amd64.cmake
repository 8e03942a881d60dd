# SPDX-License-Identifier: MIT
# linux/amd64: the machine's own gcc and GNU ld, exactly as the default build,
# so the released binary is the one the native suite tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HEARTBEAT_GNU_PREFIX "")
set(HEARTBEAT_MUSL_TRIPLET x86_64-linux-musl)
set(HEARTBEAT_ARCHITECTURE amd64)
set(HEARTBEAT_ELF_MACHINE "Advanced Micro Devices X86-64")
set(HEARTBEAT_LARGEST_PAGE 4096)
set(HEARTBEAT_OCI_ARCHITECTURE amd64)
set(HEARTBEAT_OCI_VARIANT "")
set(HEARTBEAT_EMULATOR "")
set(HEARTBEAT_SECCOMP_ARCHITECTURE SCMP_ARCH_X86_64)
set(HEARTBEAT_PAUSE_IS_PPOLL OFF)
include(${CMAKE_CURRENT_LIST_DIR}/gnu.cmake)
