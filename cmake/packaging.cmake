# SPDX-License-Identifier: MIT
# Install layout, the Debian package and the OCI image.
#
# The package and the image are reproducible: the same commit gives the same
# bytes whatever the folders, the time, the umask and the user. Every time
# inside them is the one cmake/release-stamp.sh gives when they are built.
include(GNUInstallDirs)

set(HEARTBEAT_MAINTAINER "The heartbeat developers <heartbeat-devel@example.org>")

# The binary is stripped at link time, so a plain install ships it stripped.
install(TARGETS heartbeat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/heartbeat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The seccomp profile for container engines and the kubelet, also shipped
# beside the image.
install(FILES packaging/seccomp.json DESTINATION ${CMAKE_INSTALL_DATADIR}/heartbeat)
# `copyright` names heartbeat's and musl's terms: the binary holds both.
install(FILES README.md packaging/copyright examples/pod.yaml DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The unit runs the binary where this install put it: /usr/bin in the
# package, <prefix>/bin after `cmake --install --prefix <prefix>`. The prefix
# is known only when installing, so the unit is written then, in a folder of
# its own for each destination, as installs to several may run at once.
install(CODE "
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(unit_dir \"${PROJECT_BINARY_DIR}/unit/\${destination}\")
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/heartbeat.service\" unit)
  string(REPLACE \"ExecStart=/usr/bin/heartbeat\"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/heartbeat\" unit \"\${unit}\")
  file(WRITE \"\${unit_dir}/heartbeat.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
       FILES \"\${unit_dir}/heartbeat.service\")
")
# uninstall: removes what `cmake --install` put under the configured prefix
# (or -DPREFIX=... when run by hand, see cmake/uninstall.cmake).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${PROJECT_BINARY_DIR} -D PREFIX=${CMAKE_INSTALL_PREFIX}
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

set(CPACK_PACKAGE_NAME heartbeat)
set(CPACK_PACKAGE_VENDOR "The heartbeat developers")
set(CPACK_PACKAGE_CONTACT "${HEARTBEAT_MAINTAINER}")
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
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HEARTBEAT_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static binary: nothing to depend on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# Run by cpack each time it builds the package: the timestamp, then Debian's
# own files and fixed modes in the staging tree, then fixed ar headers.
find_program(HEARTBEAT_STRIP_NONDETERMINISM strip-nondeterminism)
set(CPACK_HEARTBEAT_STRIP_NONDETERMINISM ${HEARTBEAT_STRIP_NONDETERMINISM})
set(CPACK_HEARTBEAT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb-timestamp.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-archive.cmake)
include(CPack)

# oci-image: <build>/heartbeat-oci.tar, an oci-archive named
# docker.io/library/heartbeat:<version>, FROM scratch with /heartbeat and its
# bill of materials. Built offline with
# umoci, jq and tar, each time the target is asked for: its labels name the
# commit, which can change while the binary does not.
find_program(HEARTBEAT_UMOCI umoci)
find_program(HEARTBEAT_JQ_FOR_IMAGE jq)
set(HEARTBEAT_OCI_ARCHIVE ${PROJECT_BINARY_DIR}/heartbeat-oci.tar)
# The image's bill of materials, which goes into it.
set(HEARTBEAT_IMAGE_SBOM ${PROJECT_BINARY_DIR}/heartbeat.cdx.json)
# The seccomp profile, beside the image it is for.
set(HEARTBEAT_SECCOMP_PROFILE ${PROJECT_BINARY_DIR}/heartbeat-seccomp.json)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
heartbeat_read_platform(${HEARTBEAT_ARCHITECTURE})
if(HEARTBEAT_UMOCI AND HEARTBEAT_JQ_FOR_IMAGE)
  add_custom_target(oci-image
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/sbom.sh ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
            ${HEARTBEAT_ARCHITECTURE} ${HEARTBEAT_IMAGE_SBOM}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/oci-image.sh --sbom ${HEARTBEAT_IMAGE_SBOM}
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
  add_custom_target(oci-image
    COMMAND ${CMAKE_COMMAND} -E echo "oci-image needs umoci and jq: apt-get install umoci jq"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
