# SPDX-License-Identifier: MIT
# The GNU toolchain for one architecture: gcc and GNU ld, reaching musl through
# the musl-gcc.specs of Debian's musl-dev:<arch>. Used where the architecture's
# largest page is 4 KiB, so that GNU ld's layout costs no padding.
#
# The including file sets HEARTBEAT_GNU_PREFIX (the cross compilers' prefix,
# empty for the machine's own) and HEARTBEAT_MUSL_TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${HEARTBEAT_GNU_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${HEARTBEAT_GNU_PREFIX}g++)
set(HEARTBEAT_MUSL_LINKAGE specs)
