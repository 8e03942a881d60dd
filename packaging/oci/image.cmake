# SPDX-License-Identifier: MIT
# oci-image: <build>/heartbeat-oci.tar, an oci-archive named
# docker.io/library/heartbeat:<version>, FROM scratch with /heartbeat and its
# bill of materials. Built offline with umoci, jq and tar, each time the
# target is asked for: its labels name the commit, which can change while the
# binary does not.
#
# It is reproducible like the package: every time inside it is the one
# packaging/release-stamp.sh gives when it is built.
find_program(HEARTBEAT_UMOCI umoci)
find_program(HEARTBEAT_JQ_FOR_IMAGE jq)
set(HEARTBEAT_OCI_ARCHIVE ${PROJECT_BINARY_DIR}/heartbeat-oci.tar)
# The image's bill of materials, which goes into it.
set(HEARTBEAT_IMAGE_SBOM ${PROJECT_BINARY_DIR}/heartbeat.cdx.json)
# The seccomp profile, beside the image it is for.
set(HEARTBEAT_SECCOMP_PROFILE ${PROJECT_BINARY_DIR}/heartbeat-seccomp.json)
include(${PROJECT_SOURCE_DIR}/cmake/architectures.cmake)
heartbeat_read_platform(${HEARTBEAT_ARCHITECTURE})
if(HEARTBEAT_UMOCI AND HEARTBEAT_JQ_FOR_IMAGE)
  add_custom_target(oci-image
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/sbom.sh ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
            ${HEARTBEAT_ARCHITECTURE} ${HEARTBEAT_IMAGE_SBOM} ${PROJECT_DESCRIPTION}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/oci-image.sh --sbom ${HEARTBEAT_IMAGE_SBOM}
            --binary $<TARGET_FILE:heartbeat> --output ${HEARTBEAT_OCI_ARCHIVE}
            --version ${PROJECT_VERSION} --source-dir ${PROJECT_SOURCE_DIR}
            --description ${PROJECT_DESCRIPTION}
            --architecture ${HEARTBEAT_PLATFORM_${HEARTBEAT_ARCHITECTURE}_OCI_ARCHITECTURE}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/seccomp.json
            ${HEARTBEAT_SECCOMP_PROFILE}
    BYPRODUCTS ${HEARTBEAT_OCI_ARCHIVE} ${HEARTBEAT_SECCOMP_PROFILE} ${HEARTBEAT_IMAGE_SBOM}
    DEPENDS heartbeat
    COMMENT "Building the OCI image heartbeat:${PROJECT_VERSION}"
    VERBATIM)
else()
  # Stops before anything is written. The tools are looked for when the
  # build is configured, so installing them takes a configure run as well.
  add_custom_target(oci-image
    COMMAND ${CMAKE_COMMAND} -E echo
            "oci-image needs umoci and jq: apt-get install umoci jq, then configure again (cmake ${PROJECT_BINARY_DIR})"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
