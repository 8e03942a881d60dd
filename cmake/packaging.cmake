# SPDX-License-Identifier: MIT
# Install layout, the Debian package and the OCI image.
include(GNUInstallDirs)

# The binary is stripped at link time, so a plain install ships it stripped.
install(TARGETS heartbeat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/heartbeat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md contrib/heartbeat.service examples/pod.yaml
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME heartbeat)
set(CPACK_PACKAGE_VENDOR "heartbeat developers")
set(CPACK_PACKAGE_CONTACT "heartbeat developers <heartbeat@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "idle placeholder process that writes a line every hour")
set(CPACK_PACKAGE_DESCRIPTION
    "heartbeat writes the line start once at launch, then the line alive after every
hour on the monotonic clock, and otherwise stays idle. It is a placeholder for
shells, service managers, container runtimes and test harnesses, and is safe to
run as the PID 1 of a container. The binary is static and has no dependencies.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY heartbeat)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static binary: nothing to depend on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)

# oci-image: <build>/heartbeat-oci.tar, an oci-archive named
# docker.io/library/heartbeat:<version>, FROM scratch with only /heartbeat. Built offline with
# umoci and skopeo.
find_program(HEARTBEAT_UMOCI umoci)
find_program(HEARTBEAT_SKOPEO skopeo)
set(HEARTBEAT_OCI_ARCHIVE ${PROJECT_BINARY_DIR}/heartbeat-oci.tar)
if(HEARTBEAT_UMOCI AND HEARTBEAT_SKOPEO)
  add_custom_command(
    OUTPUT ${HEARTBEAT_OCI_ARCHIVE}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/oci-image.sh $<TARGET_FILE:heartbeat>
            ${HEARTBEAT_OCI_ARCHIVE} ${PROJECT_VERSION}
    DEPENDS heartbeat ${PROJECT_SOURCE_DIR}/cmake/oci-image.sh
    COMMENT "Building the OCI image heartbeat:${PROJECT_VERSION}"
    VERBATIM)
  add_custom_target(oci-image DEPENDS ${HEARTBEAT_OCI_ARCHIVE})
else()
  add_custom_target(oci-image
    COMMAND ${CMAKE_COMMAND} -E echo "oci-image needs umoci and skopeo: apt-get install umoci skopeo"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
