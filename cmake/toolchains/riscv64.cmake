# SPDX-License-Identifier: MIT
# linux/riscv64: gcc and GNU ld, as its kernels use 4 KiB pages only. Debian
# 12 publishes no musl-dev:riscv64: tests/install-deps.sh builds it from
# Debian's own source package musl (see docs/release.md). Its kernel has no
# pause call, so musl's pause() is a ppoll.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(HEARTBEAT_GNU_PREFIX riscv64-linux-gnu-)
set(HEARTBEAT_MUSL_TRIPLET riscv64-linux-musl)
set(HEARTBEAT_ARCHITECTURE riscv64)
set(HEARTBEAT_ELF_MACHINE RISC-V)
set(HEARTBEAT_LARGEST_PAGE 4096)
set(HEARTBEAT_OCI_ARCHITECTURE riscv64)
set(HEARTBEAT_OCI_VARIANT "")
set(HEARTBEAT_EMULATOR qemu-riscv64-static)
set(HEARTBEAT_SECCOMP_ARCHITECTURE SCMP_ARCH_RISCV64)
set(HEARTBEAT_PAUSE_IS_PPOLL ON)
include(${CMAKE_CURRENT_LIST_DIR}/gnu.cmake)
