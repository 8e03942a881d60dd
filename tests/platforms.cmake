# SPDX-License-Identifier: MIT
# The suite of a release build (HEARTBEAT_PLATFORMS). The EMULATED behaviour
# suites (CMakeLists.txt) run against each foreign architecture's builds
# under its user-mode emulator (qemu-user-static, invoked explicitly;
# binfmt_misc is global kernel state and is never relied on): the same test
# executables as the native suite, told by ctest which binaries and emulator
# to use.
#
# The other suites stay native, because through an emulator they would watch
# the emulator rather than the program: pause (strace sees the emulator's own
# system calls), hardening (/proc shows the emulator's signal dispositions and
# memory map), stuck_output (strace fault injection). Two run under emulation
# too: seccomp, as the emulator's own trace shows the guest's calls, and
# refused_sleep, whose profiles, set on the emulator, name the host calls the
# emulator makes for the program's own, which depend on the architecture.

# The whole release built again in a second build folder, under umask 077,
# after the first (so at a later second), to compare bytes.
string(REPLACE ";" "\\;" platform_list "${HEARTBEAT_PLATFORMS}")
add_test(NAME release.rebuild_under_umask_077
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release/rebuild_release_under_umask_077.sh ${CMAKE_COMMAND}
                 ${CMAKE_GENERATOR} ${PROJECT_SOURCE_DIR} ${HEARTBEAT_REBUILD_DIR}
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHEARTBEAT_PLATFORMS=${platform_list})
set_tests_properties(release.rebuild_under_umask_077 PROPERTIES
                     FIXTURES_SETUP release_rebuild LABELS release TIMEOUT 600)

# What was built for each architecture: binaries, packages, the image index,
# checked against their facts as their toolchain files give them.
heartbeat_write_architecture_rows(${CMAKE_CURRENT_BINARY_DIR}/generated/release_platforms.inc
                                  ${HEARTBEAT_PLATFORMS})
heartbeat_test(platforms TIER release TIMEOUT 120 FIXTURE release_rebuild)
