# SPDX-License-Identifier: MIT
# linux/arm/v7 (Debian armhf): gcc and GNU ld, as 32-bit ARM kernels use 4 KiB
# pages only. GCC's run-time library supplies the 64-bit division helpers
# that ARMv7 code calls, which clang would have to borrow from it.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(HEARTBEAT_GNU_PREFIX arm-linux-gnueabihf-)
set(HEARTBEAT_MUSL_TRIPLET arm-linux-musleabihf)
set(HEARTBEAT_ARCHITECTURE armhf)
set(HEARTBEAT_ELF_MACHINE ARM)
set(HEARTBEAT_LARGEST_PAGE 4096)
set(HEARTBEAT_OCI_ARCHITECTURE arm)
set(HEARTBEAT_OCI_VARIANT v7)
set(HEARTBEAT_EMULATOR qemu-arm-static)
set(HEARTBEAT_SECCOMP_ARCHITECTURE SCMP_ARCH_ARM)
set(HEARTBEAT_PAUSE_IS_PPOLL OFF)
include(${CMAKE_CURRENT_LIST_DIR}/gnu.cmake)
