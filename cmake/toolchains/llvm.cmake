# SPDX-License-Identifier: MIT
# The LLVM toolchain for one architecture: clang and lld, with musl's headers,
# start files and static C library from Debian's musl-dev:<arch> and nothing
# from GCC. Used where the architecture allows 64 KiB pages: GNU ld then pads
# the file to a 64 KiB boundary for the read-only-after-relocation range
# (about 66 KB in all), while lld aligns the segments in memory without
# padding the file.
#
# The including file sets HEARTBEAT_LLVM_TARGET (clang's target triple) and
# HEARTBEAT_MUSL_TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${HEARTBEAT_LLVM_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${HEARTBEAT_LLVM_TARGET})
# The driver alone would look for a GCC installation for its start files and
# run-time library; the program's link names musl's files itself (see
# cmake/musl.cmake), so the compiler checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(HEARTBEAT_MUSL_LINKAGE files)
