# SPDX-License-Identifier: MIT
# Locates musl's gcc specs file, which points the compiler at musl's headers,
# start files and static C library.
find_file(HEARTBEAT_MUSL_SPECS musl-gcc.specs
          PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
          NO_DEFAULT_PATH
          DOC "musl-gcc.specs from musl's toolchain")
if(NOT HEARTBEAT_MUSL_SPECS OR NOT EXISTS "${HEARTBEAT_MUSL_SPECS}")
  message(FATAL_ERROR
    "heartbeat is linked statically against musl, but musl-gcc.specs was not found.\n"
    "On Debian or Ubuntu install it with:  apt-get install musl-tools\n"
    "or pass -DHEARTBEAT_MUSL_SPECS=/path/to/musl-gcc.specs")
endif()
