# SPDX-License-Identifier: MIT
# The release across architectures. For each entry of HEARTBEAT_PLATFORMS, a
# build of its own in <build>/<arch> through cmake/toolchains/<arch>.cmake:
# the shipped binary and the test build of the same sources (which the suite
# runs under emulation).
include(ExternalProject)

# Reads the names a toolchain file gives its platform (Debian and OCI
# architecture, OCI variant, emulator) into HEARTBEAT_PLATFORM_<arch>_<name>.
# Inside a function the file's other settings stay local, so the native build
# here is left as it is.
function(heartbeat_read_platform arch)
  include(${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}.cmake)
  foreach(name DEBIAN_ARCHITECTURE OCI_ARCHITECTURE OCI_VARIANT EMULATOR)
    set(HEARTBEAT_PLATFORM_${arch}_${name} "${HEARTBEAT_${name}}" PARENT_SCOPE)
  endforeach()
endfunction()

foreach(arch IN LISTS HEARTBEAT_PLATFORMS)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}.cmake)
    message(FATAL_ERROR "HEARTBEAT_PLATFORMS names ${arch}, which has no cmake/toolchains/${arch}.cmake")
  endif()
  heartbeat_read_platform(${arch})
  set(dir ${PROJECT_BINARY_DIR}/${arch})
  # Built every time the release is, so that a change to the sources reaches
  # every architecture; the build inside is incremental.
  ExternalProject_Add(platform_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    PREFIX ${PROJECT_BINARY_DIR}/platform-steps/${arch}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DHEARTBEAT_BUILD_TESTS=OFF
      -DHEARTBEAT_BUILD_BENCH=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target heartbeat heartbeat_short_interval
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${dir}/heartbeat ${dir}/heartbeat_short_interval)
  list(APPEND HEARTBEAT_PLATFORM_TARGETS platform_${arch})
endforeach()
