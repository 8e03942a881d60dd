# SPDX-License-Identifier: MIT
# linux/s390x: gcc and GNU ld. Its kernels use 4 KiB pages only, and lld (as
# of LLVM 14) cannot link for it.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HEARTBEAT_GNU_PREFIX s390x-linux-gnu-)
set(HEARTBEAT_MUSL_TRIPLET s390x-linux-musl)
set(HEARTBEAT_ARCHITECTURE s390x)
set(HEARTBEAT_ELF_MACHINE "IBM S/390")
set(HEARTBEAT_LARGEST_PAGE 4096)
set(HEARTBEAT_OCI_ARCHITECTURE s390x)
set(HEARTBEAT_OCI_VARIANT "")
set(HEARTBEAT_EMULATOR qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/gnu.cmake)
