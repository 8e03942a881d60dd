# SPDX-License-Identifier: MIT
# The release across architectures. For each entry of HEARTBEAT_PLATFORMS, a
# build of its own in <build>/<arch> through cmake/toolchains/<arch>.cmake:
# the shipped binary, the test build of the same sources (which the suite
# runs under emulation), the single-platform image, and the Debian package,
# copied to <build>/heartbeat_<version>_<arch>.deb. Then one image index over
# all of them, <build>/heartbeat-oci.tar (packaging/oci/index.cmake), and
# <build>/SHA256SUMS.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
# Each architecture's build makes a package and an image; the tools they need
# are checked here, so that a missing one stops the release before anything
# is built.
foreach(tool umoci jq strip-nondeterminism)
  string(MAKE_C_IDENTIFIER ${tool} variable)
  string(TOUPPER ${variable} variable)
  find_program(HEARTBEAT_RELEASE_${variable} ${tool})
  if(NOT HEARTBEAT_RELEASE_${variable})
    message(FATAL_ERROR "The release needs ${tool}: apt-get install ${tool}")
  endif()
endforeach()

set(HEARTBEAT_INDEX_INPUTS "")
set(HEARTBEAT_RELEASE_FILES "")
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
  list(APPEND HEARTBEAT_RELEASE_FILES ${package} ${arch}/heartbeat-oci.tar)
endforeach()

# The one image index over them, beside the packages.
include(${PROJECT_SOURCE_DIR}/packaging/oci/index.cmake)

# SHA256SUMS: what the release ships, to check a download or a rebuild with
# `sha256sum -c SHA256SUMS` in <build>.
add_custom_target(sha256sums ALL
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/sha256sums.sh ${PROJECT_BINARY_DIR} ${HEARTBEAT_RELEASE_FILES}
          heartbeat-oci.tar heartbeat-oci.digests heartbeat-seccomp.json
  BYPRODUCTS ${PROJECT_BINARY_DIR}/SHA256SUMS
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
add_dependencies(sha256sums oci-index)

# The release step (docs/release.md, Release checklist): the record of this
# release in packaging/release.digests, and the documents pinned to it. Not
# part of the build, as it writes into the sources.
add_custom_target(release-record
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/release-record.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
          ${PROJECT_VERSION}
  COMMENT "Recording heartbeat ${PROJECT_VERSION} in packaging/release.digests"
  VERBATIM)
add_dependencies(release-record sha256sums)

# Signatures, where HEARTBEAT_SIGNING_KEY names a key (anything `gpg
# --local-user` takes; by default the environment's HEARTBEAT_SIGNING_KEY at
# the first configure): <file>.asc beside each file SHA256SUMS names, and
# SHA256SUMS.asc, the sums clear-signed (packaging/sign-release.sh). gpg runs
# with the builder's own environment (GNUPGHOME, gpg-agent). Without a key the
# release is unsigned, and signatures an earlier build left are removed.
set(HEARTBEAT_SIGNING_KEY "$ENV{HEARTBEAT_SIGNING_KEY}" CACHE STRING
    "The GnuPG key that signs the release (a fingerprint or user id); empty: unsigned")
set(signing_arguments "")
set(signing_comment "Unsigned release: removing signatures an earlier build left")
if(HEARTBEAT_SIGNING_KEY)
  find_program(HEARTBEAT_GPG gpg)
  if(NOT HEARTBEAT_GPG)
    message(FATAL_ERROR "HEARTBEAT_SIGNING_KEY is set, and signing needs gpg: apt-get install gnupg")
  endif()
  set(signing_arguments ${HEARTBEAT_GPG} ${HEARTBEAT_SIGNING_KEY})
  set(signing_comment "Signing the release with ${HEARTBEAT_SIGNING_KEY}")
endif()
add_custom_target(signatures ALL
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/sign-release.sh ${PROJECT_BINARY_DIR} ${signing_arguments}
  COMMENT "${signing_comment}"
  VERBATIM)
add_dependencies(signatures sha256sums)
