# SPDX-License-Identifier: MIT
# linux/arm64 (Debian arm64): clang and lld, as its kernels may use 4, 16 or
# 64 KiB pages.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HEARTBEAT_LLVM_TARGET aarch64-linux-musl)
set(HEARTBEAT_MUSL_TRIPLET aarch64-linux-musl)
set(HEARTBEAT_ARCHITECTURE arm64)
set(HEARTBEAT_ELF_MACHINE AArch64)
set(HEARTBEAT_LARGEST_PAGE 65536)
set(HEARTBEAT_OCI_ARCHITECTURE arm64)
set(HEARTBEAT_OCI_VARIANT "")
set(HEARTBEAT_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/llvm.cmake)
