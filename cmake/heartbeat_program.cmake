# SPDX-License-Identifier: MIT
# heartbeat_add_program(<target> [INTERVAL_NS <ns>])
#
# Builds the program's sources as a static musl executable. INTERVAL_NS is for
# test and benchmark builds only: it bakes a shorter interval in at compile
# time, so the shipped binary has no way to shorten it at run time.
#
# Every program carries a `.note.package` ELF note with the package metadata,
# which `readelf -n` and core-dump tools show: the version can be read without
# running the binary, which reads no arguments and so has no --version.

# The Debian name of the architecture the binary is built for. It goes into
# the note and the package, and the image's platform follows from it. A cross
# build sets it in its toolchain file or with -DHEARTBEAT_ARCHITECTURE=<arch>.
set(HEARTBEAT_ARCHITECTURE amd64 CACHE STRING
    "Debian architecture of the binary, one with a cmake/toolchains/<arch>.cmake")
set(HEARTBEAT_PACKAGE_NOTE
    "{\"type\":\"deb\",\"name\":\"${PROJECT_NAME}\",\"version\":\"${PROJECT_VERSION}\",\
\"os\":\"linux\",\"architecture\":\"${HEARTBEAT_ARCHITECTURE}\"}")
set(HEARTBEAT_SOURCES
    ${PROJECT_SOURCE_DIR}/src/main.cpp
    ${PROJECT_SOURCE_DIR}/src/output.cpp
    ${PROJECT_SOURCE_DIR}/src/output_fallback.cpp
    ${PROJECT_SOURCE_DIR}/src/descriptor_kind.cpp
    ${PROJECT_SOURCE_DIR}/src/pause.cpp
    ${PROJECT_SOURCE_DIR}/src/pause_fallback.cpp
    ${PROJECT_SOURCE_DIR}/src/report.cpp
    ${PROJECT_SOURCE_DIR}/src/ending.cpp
    ${PROJECT_SOURCE_DIR}/src/endless_wait.cpp
    ${PROJECT_SOURCE_DIR}/src/kernel_timer.cpp
    ${PROJECT_SOURCE_DIR}/src/relro.cpp
    ${PROJECT_SOURCE_DIR}/src/self.cpp
    ${PROJECT_SOURCE_DIR}/src/signal_mask.cpp
    ${PROJECT_SOURCE_DIR}/src/signals.cpp
    ${PROJECT_SOURCE_DIR}/src/timed_wait.cpp
    ${PROJECT_SOURCE_DIR}/src/trapped_call.cpp)
# C, for what C++ cannot say; kept apart from the list the C++ checks read.
set(HEARTBEAT_C_SOURCES ${PROJECT_SOURCE_DIR}/src/report_stack.c)

set(HEARTBEAT_COMPILE_OPTIONS
    ${HEARTBEAT_MUSL_COMPILE_OPTIONS}
    -Os -fstack-protector-strong -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections)

set(HEARTBEAT_LINK_OPTIONS
    ${HEARTBEAT_MUSL_LINK_OPTIONS}
    -static
    -Wl,--gc-sections
    -Wl,-z,relro -Wl,-z,now
    -Wl,-z,noexecstack
    -Wl,--build-id=none
    -Wl,--strip-all)
if(HEARTBEAT_MUSL_LINKAGE STREQUAL "specs")
  # -Xlinker, not -Wl, because the JSON holds commas.
  list(APPEND HEARTBEAT_LINK_OPTIONS -Xlinker "--package-metadata=${HEARTBEAT_PACKAGE_NOTE}")
else()
  # lld learnt --package-metadata only after LLVM 14: the same note, byte for
  # byte, comes from a generated source instead (clang gives a .note section
  # the note type, and lld keeps notes through garbage collection).
  set(HEARTBEAT_PACKAGE_NOTE_SOURCE ${PROJECT_BINARY_DIR}/package_note.cpp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package_note.cpp.in ${HEARTBEAT_PACKAGE_NOTE_SOURCE} @ONLY)
endif()

function(heartbeat_add_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INTERVAL_NS" "")
  add_executable(${target} ${HEARTBEAT_SOURCES} ${HEARTBEAT_C_SOURCES}
                 ${HEARTBEAT_PACKAGE_NOTE_SOURCE})
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${HEARTBEAT_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${HEARTBEAT_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE ${HEARTBEAT_MUSL_LINK_LIBRARIES})
  # Linking through the C driver keeps the system's libstdc++, built for
  # glibc, out of the binary; the program uses nothing from it.
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  if(ARG_INTERVAL_NS)
    target_compile_definitions(${target} PRIVATE HEARTBEAT_INTERVAL_NS=${ARG_INTERVAL_NS})
  endif()
endfunction()
