# SPDX-License-Identifier: MIT
# How the program reaches musl's headers, start files and static C library,
# and which platform it is built for.
#
# A build without a toolchain file is native (amd64) and goes through musl's
# gcc specs file from musl-tools. The files in cmake/toolchains/ name another
# architecture's musl (musl-dev:<arch>) and how to reach it: through its specs
# file with gcc, or by naming its files to clang and lld.
if(NOT HEARTBEAT_MUSL_TRIPLET)
  set(HEARTBEAT_MUSL_TRIPLET x86_64-linux-musl)
  set(HEARTBEAT_MUSL_LINKAGE specs)
  set(HEARTBEAT_MUSL_PACKAGE musl-tools)
else()
  # Debian does not publish musl-dev for every architecture (none for riscv64
  # in Debian 12); install-deps.sh then builds it from Debian's source package.
  string(CONCAT HEARTBEAT_MUSL_PACKAGE "musl-dev:${HEARTBEAT_ARCHITECTURE} (after: dpkg --add-architecture ${HEARTBEAT_ARCHITECTURE} && apt-get update)\n"
      "or, where Debian publishes no musl-dev:${HEARTBEAT_ARCHITECTURE}, build it from Debian's source package musl with:  tests/install-deps.sh release")
endif()
set(HEARTBEAT_MUSL_LIBDIR /usr/lib/${HEARTBEAT_MUSL_TRIPLET})

if(HEARTBEAT_MUSL_LINKAGE STREQUAL "specs")
  find_file(HEARTBEAT_MUSL_SPECS musl-gcc.specs
            PATHS ${HEARTBEAT_MUSL_LIBDIR} /usr/lib/musl/lib /usr/local/musl/lib
            NO_DEFAULT_PATH
            DOC "musl-gcc.specs from musl's toolchain")
  set(HEARTBEAT_MUSL_FOUND FALSE)
  if(HEARTBEAT_MUSL_SPECS AND EXISTS "${HEARTBEAT_MUSL_SPECS}")
    set(HEARTBEAT_MUSL_FOUND TRUE)
  endif()
  set(HEARTBEAT_MUSL_MISSING "musl-gcc.specs was not found")
  set(HEARTBEAT_MUSL_COMPILE_OPTIONS -specs=${HEARTBEAT_MUSL_SPECS})
  set(HEARTBEAT_MUSL_LINK_OPTIONS -specs=${HEARTBEAT_MUSL_SPECS})
  set(HEARTBEAT_MUSL_LINK_LIBRARIES "")
else()
  set(HEARTBEAT_MUSL_FOUND FALSE)
  if(EXISTS ${HEARTBEAT_MUSL_LIBDIR}/libc.a AND EXISTS /usr/include/${HEARTBEAT_MUSL_TRIPLET}/signal.h)
    set(HEARTBEAT_MUSL_FOUND TRUE)
  endif()
  set(HEARTBEAT_MUSL_MISSING "${HEARTBEAT_MUSL_LIBDIR}/libc.a was not found")
  set(HEARTBEAT_MUSL_COMPILE_OPTIONS -nostdinc -isystem /usr/include/${HEARTBEAT_MUSL_TRIPLET})
  # musl's start files around the program's objects and its C library after
  # them, and nothing else: no GCC start files and no GCC run-time library.
  set(HEARTBEAT_MUSL_LINK_OPTIONS
      -fuse-ld=lld -nostdlib ${HEARTBEAT_MUSL_LIBDIR}/crt1.o ${HEARTBEAT_MUSL_LIBDIR}/crti.o)
  set(HEARTBEAT_MUSL_LINK_LIBRARIES ${HEARTBEAT_MUSL_LIBDIR}/libc.a ${HEARTBEAT_MUSL_LIBDIR}/crtn.o)
endif()

if(NOT HEARTBEAT_MUSL_FOUND)
  message(FATAL_ERROR
    "heartbeat is linked statically against musl, but ${HEARTBEAT_MUSL_MISSING}.\n"
    "On Debian or Ubuntu install it with:  apt-get install ${HEARTBEAT_MUSL_PACKAGE}\n"
    "or pass -DHEARTBEAT_MUSL_SPECS=/path/to/musl-gcc.specs")
endif()
