# SPDX-License-Identifier: MIT
# The release across architectures. For each entry of HEARTBEAT_PLATFORMS, a
# build of its own in <build>/<arch> through cmake/toolchains/<arch>.cmake:
# the shipped binary, the test build of the same sources (which the suite
# runs under emulation), the single-platform image, and the Debian package,
# copied to <build>/heartbeat_<version>_<arch>.deb. Then one image index over
# all of them: <build>/heartbeat-oci.tar.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
find_program(HEARTBEAT_SKOPEO_FOR_INDEX skopeo REQUIRED)
find_program(HEARTBEAT_JQ_FOR_INDEX jq REQUIRED)

set(HEARTBEAT_INDEX_ARCHIVE ${PROJECT_BINARY_DIR}/heartbeat-oci.tar)
set(HEARTBEAT_INDEX_INPUTS "")
foreach(arch IN LISTS HEARTBEAT_PLATFORMS)
  heartbeat_read_platform(${arch})
  set(dir ${PROJECT_BINARY_DIR}/${arch})
  set(package heartbeat_${PROJECT_VERSION}_${arch}.deb)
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
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target heartbeat heartbeat_short_interval oci-image
          COMMAND ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake -G DEB -B ${dir}/packages
          COMMAND ${CMAKE_COMMAND} -E copy ${dir}/packages/${package} ${PROJECT_BINARY_DIR}/${package}
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${dir}/heartbeat ${dir}/heartbeat_short_interval ${dir}/heartbeat-oci.tar
                     ${PROJECT_BINARY_DIR}/${package})
  list(APPEND HEARTBEAT_INDEX_INPUTS ${dir}/heartbeat-oci.tar ${HEARTBEAT_PLATFORM_${arch}_OCI_PLATFORM})
  list(APPEND HEARTBEAT_PLATFORM_TARGETS platform_${arch})
endforeach()

# oci-index: the one image index, named like the single-platform images.
set(HEARTBEAT_INDEX_COMMAND
    ${PROJECT_SOURCE_DIR}/cmake/oci-index.sh --version ${PROJECT_VERSION}
    --source-dir ${PROJECT_SOURCE_DIR} ${HEARTBEAT_INDEX_INPUTS})
# The seccomp profile, one for every architecture, ships beside it.
set(HEARTBEAT_SECCOMP_PROFILE ${PROJECT_BINARY_DIR}/heartbeat-seccomp.json)
add_custom_target(oci-index ALL
  COMMAND ${HEARTBEAT_INDEX_COMMAND} --output ${HEARTBEAT_INDEX_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/seccomp.json
          ${HEARTBEAT_SECCOMP_PROFILE}
  BYPRODUCTS ${HEARTBEAT_INDEX_ARCHIVE} ${HEARTBEAT_SECCOMP_PROFILE}
  COMMENT "Building the OCI image index heartbeat ${PROJECT_VERSION}"
  VERBATIM)
add_dependencies(oci-index ${HEARTBEAT_PLATFORM_TARGETS})
