# SPDX-License-Identifier: MIT
# oci-index: <build>/heartbeat-oci.tar, one image index over the
# single-platform images of a release, named like them. HEARTBEAT_INDEX_INPUTS
# lists each image's archive and its platform (os/architecture[/variant]), in
# the index's order; HEARTBEAT_PLATFORM_TARGETS, the targets that build them.
find_program(HEARTBEAT_SKOPEO_FOR_INDEX skopeo REQUIRED)
find_program(HEARTBEAT_JQ_FOR_INDEX jq REQUIRED)

set(HEARTBEAT_INDEX_ARCHIVE ${PROJECT_BINARY_DIR}/heartbeat-oci.tar)
# The index's digest and each platform's manifest's, to pin the image by.
set(HEARTBEAT_INDEX_DIGESTS ${PROJECT_BINARY_DIR}/heartbeat-oci.digests)
set(HEARTBEAT_INDEX_COMMAND
    ${CMAKE_CURRENT_LIST_DIR}/oci-index.sh --version ${PROJECT_VERSION}
    --source-dir ${PROJECT_SOURCE_DIR} ${HEARTBEAT_INDEX_INPUTS})
# The seccomp profile, one for every architecture, ships beside it.
set(HEARTBEAT_SECCOMP_PROFILE ${PROJECT_BINARY_DIR}/heartbeat-seccomp.json)
add_custom_target(oci-index ALL
  COMMAND ${HEARTBEAT_INDEX_COMMAND} --output ${HEARTBEAT_INDEX_ARCHIVE}
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/oci-digests.sh ${HEARTBEAT_INDEX_ARCHIVE} ${HEARTBEAT_INDEX_DIGESTS}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/seccomp.json
          ${HEARTBEAT_SECCOMP_PROFILE}
  BYPRODUCTS ${HEARTBEAT_INDEX_ARCHIVE} ${HEARTBEAT_INDEX_DIGESTS} ${HEARTBEAT_SECCOMP_PROFILE}
  COMMENT "Building the OCI image index heartbeat ${PROJECT_VERSION}"
  VERBATIM)
add_dependencies(oci-index ${HEARTBEAT_PLATFORM_TARGETS})
