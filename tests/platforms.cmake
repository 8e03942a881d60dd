# SPDX-License-Identifier: MIT
# The suite of a release build (HEARTBEAT_PLATFORMS). The EMULATED behaviour
# suites (CMakeLists.txt) run against each foreign architecture's builds
# under its user-mode emulator (qemu-user-static, invoked explicitly;
# binfmt_misc is global kernel state and is never relied on): the same test
# executables as the native suite, told by ctest which binaries and emulator
# to use.
#
# The other suites stay native, because through an emulator they would watch
# the emulator rather than the program; each says why beside its
# heartbeat_test() call. seccomp runs under emulation too, as the emulator's
# own trace shows the guest's calls, and so do refused_sleep and
# hostile_kernel, whose profiles, set on the emulator, name the host calls
# the emulator makes for the program's own, which depend on the architecture
# (tests/support/profile.hpp). docs/release.md's table of what runs under
# emulation is made from those calls and from each case's reason for staying
# native (tests/testing-table.sh).

# The throwaway key the second build signs with, in a GnuPG home of its own
# (tests/release/signing_key.sh); its gpg-agent is stopped and the home removed once
# the tests that read the signed build are done. Its public keyring stays, so
# that build-release/tests/signing_test can check that build again.
foreach(tool gpg gpgv gpgconf)
  string(TOUPPER ${tool} variable)
  find_program(HEARTBEAT_${variable} ${tool})
  if(NOT HEARTBEAT_${variable})
    message(FATAL_ERROR "The release suite needs ${tool}: tests/install-deps.sh release installs it")
  endif()
endforeach()
set(HEARTBEAT_SIGNING_DIR ${PROJECT_BINARY_DIR}/release-signing)
# Its GnuPG home holds the agent's sockets, whose paths must stay short
# whatever the build folder's: a folder of /tmp named after this build folder.
string(SHA256 build_folder_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${build_folder_hash}" 0 16 build_folder_hash)
set(HEARTBEAT_SIGNING_HOME /tmp/heartbeat-gnupg-${build_folder_hash})
set(HEARTBEAT_SIGNING_USER_ID "heartbeat release test <release-test@heartbeat.invalid>")
add_test(NAME release.signing_key
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release/signing_key.sh make ${HEARTBEAT_SIGNING_DIR}
                 ${HEARTBEAT_SIGNING_HOME} ${HEARTBEAT_SIGNING_USER_ID})
add_test(NAME release.signing_key_removed
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release/signing_key.sh remove ${HEARTBEAT_SIGNING_DIR}
                 ${HEARTBEAT_SIGNING_HOME})
set_tests_properties(release.signing_key PROPERTIES FIXTURES_SETUP signing_key LABELS release
                     TIMEOUT 120)
set_tests_properties(release.signing_key_removed PROPERTIES
                     FIXTURES_CLEANUP "signing_key;release_rebuild" LABELS release TIMEOUT 60)

# The whole release built again in a second build folder, under umask 077,
# after the first (so at a later second), to compare bytes; signed with the
# throwaway key, which must leave those bytes alone.
string(REPLACE ";" "\\;" platform_list "${HEARTBEAT_PLATFORMS}")
add_test(NAME release.rebuild_under_umask_077
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release/rebuild_release_under_umask_077.sh ${CMAKE_COMMAND}
                 ${CMAKE_GENERATOR} ${PROJECT_SOURCE_DIR} ${HEARTBEAT_REBUILD_DIR}
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHEARTBEAT_PLATFORMS=${platform_list}
                 -DHEARTBEAT_SIGNING_KEY=${HEARTBEAT_SIGNING_USER_ID})
set_tests_properties(release.rebuild_under_umask_077 PROPERTIES
                     FIXTURES_SETUP release_rebuild FIXTURES_REQUIRED signing_key LABELS release
                     TIMEOUT 600 ENVIRONMENT GNUPGHOME=${HEARTBEAT_SIGNING_HOME})

# What was built for each architecture: binaries, packages, the image index,
# checked against their facts as their toolchain files give them.
heartbeat_write_architecture_rows(${CMAKE_CURRENT_BINARY_DIR}/generated/release_platforms.inc
                                  ${HEARTBEAT_PLATFORMS})
heartbeat_test(platforms TIER release TIMEOUT 120 FIXTURE release_rebuild)

# The signed build's signatures, verified with gpgv as a user would.
heartbeat_test(signing TIER release TIMEOUT 120 FIXTURE release_rebuild
               DEFINITIONS HEARTBEAT_GPG="${HEARTBEAT_GPG}"
                           HEARTBEAT_GPGV="${HEARTBEAT_GPGV}"
                           HEARTBEAT_GPGCONF="${HEARTBEAT_GPGCONF}"
                           HEARTBEAT_SIGNING_KEYRING="${HEARTBEAT_SIGNING_DIR}/keyring.gpg"
                           HEARTBEAT_SIGNING_USER_ID="${HEARTBEAT_SIGNING_USER_ID}"
                           HEARTBEAT_RELEASE_SIGNING_KEY="${HEARTBEAT_SIGNING_KEY}")

# The release the repository records (packaging/release.digests) against what
# its commit builds: this build where it is of that commit, otherwise a build
# of that commit in a scratch clone under this build folder.
heartbeat_test(release_record TIER release TIMEOUT 900)
