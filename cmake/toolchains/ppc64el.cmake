# SPDX-License-Identifier: MIT
# linux/ppc64le (Debian ppc64el): clang and lld, as its kernels may use 4 or
# 64 KiB pages.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(HEARTBEAT_LLVM_TARGET powerpc64le-linux-musl)
set(HEARTBEAT_MUSL_TRIPLET powerpc64le-linux-musl)
set(HEARTBEAT_ARCHITECTURE ppc64el)
set(HEARTBEAT_ELF_MACHINE PowerPC64)
set(HEARTBEAT_LARGEST_PAGE 65536)
set(HEARTBEAT_OCI_ARCHITECTURE ppc64le)
set(HEARTBEAT_OCI_VARIANT "")
set(HEARTBEAT_EMULATOR qemu-ppc64le-static)
set(HEARTBEAT_SECCOMP_ARCHITECTURE SCMP_ARCH_PPC64LE)
set(HEARTBEAT_PAUSE_IS_PPOLL OFF)
include(${CMAKE_CURRENT_LIST_DIR}/llvm.cmake)
