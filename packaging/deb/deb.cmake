# SPDX-License-Identifier: MIT
# The Debian package, built by `cpack -G DEB` from the install layout
# (cmake/install.cmake) with the files in this folder.
#
# It is reproducible: the same commit gives the same bytes whatever the
# folders, the time, the umask and the user. Every time inside it is the one
# packaging/release-stamp.sh gives when it is built.
set(HEARTBEAT_MAINTAINER "The heartbeat developers <heartbeat-devel@example.org>")

set(CPACK_PACKAGE_NAME heartbeat)
set(CPACK_PACKAGE_VENDOR "The heartbeat developers")
set(CPACK_PACKAGE_CONTACT "${HEARTBEAT_MAINTAINER}")
# The project's description without its article, as Debian's synopsis wants.
string(REGEX REPLACE "^(An?|The) " "" CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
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
# Run by cpack each time it builds the package: the timestamp and the tools,
# then Debian's own files and fixed modes in the staging tree, then fixed ar
# headers. The bill of materials in it is written with jq.
find_program(HEARTBEAT_STRIP_NONDETERMINISM strip-nondeterminism)
find_program(HEARTBEAT_JQ_FOR_PACKAGE jq)
set(CPACK_HEARTBEAT_STRIP_NONDETERMINISM ${HEARTBEAT_STRIP_NONDETERMINISM})
set(CPACK_HEARTBEAT_JQ ${HEARTBEAT_JQ_FOR_PACKAGE})
set(CPACK_HEARTBEAT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_HEARTBEAT_DESCRIPTION ${PROJECT_DESCRIPTION})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb-timestamp.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-archive.cmake)
include(CPack)
