# SPDX-License-Identifier: MIT
# The suite of a release build (HEARTBEAT_PLATFORMS): the behaviour tests run
# against each foreign architecture's builds under its user-mode emulator
# (qemu-user-static, invoked explicitly; binfmt_misc is global kernel state and
# is never relied on). The same test executables as the native suite; ctest
# names the binaries and the emulator through the environment.
#
# The other suites stay native, because through an emulator they would watch
# the emulator rather than the program: pause (strace sees the emulator's own
# system calls), hardening (/proc shows the emulator's signal dispositions and
# memory map), stuck_output (strace fault injection). Three run under
# emulation too: seccomp, as the emulator's own trace shows the guest's calls,
# and refused_sleep and hostile_kernel, whose profiles, set on the emulator,
# name the host calls the emulator makes for the program's own, which depend
# on the architecture (tests/support/profile.hpp).
set(HEARTBEAT_EMULATED_SUITES hostile_kernel inputs pid1 refused_sleep seccomp signals stdout terminal
    timing)
foreach(name IN LISTS HEARTBEAT_EMULATED_SUITES)
  add_executable(${name}_test ${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE heartbeat_test_support)
endforeach()

foreach(arch IN LISTS HEARTBEAT_PLATFORMS)
  # amd64 has no emulator: its release binary is the native build's (checked
  # below), which the default build's suite tests.
  if(NOT HEARTBEAT_PLATFORM_${arch}_EMULATOR)
    continue()
  endif()
  find_program(HEARTBEAT_EMULATOR_${arch} ${HEARTBEAT_PLATFORM_${arch}_EMULATOR} REQUIRED)
  set(dir ${PROJECT_BINARY_DIR}/${arch})
  set(discovered "")
  foreach(name IN LISTS HEARTBEAT_EMULATED_SUITES)
    set(serial "")
    if(name MATCHES "^(timing|stdout|refused_sleep|hostile_kernel)$")
      set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}_test TEST_PREFIX "${arch}." TEST_LIST heartbeat_${arch}_${name}
                         PROPERTIES LABELS emulated TIMEOUT 120 ${serial})
    string(APPEND discovered " \${heartbeat_${arch}_${name}}")
  endforeach()
  # Discovered tests take one value per property, so the environment (a list)
  # is set by a file that ctest reads after the discovered tests.
  set(environment
      "HEARTBEAT_TEST_EMULATOR=${HEARTBEAT_EMULATOR_${arch}}"
      "HEARTBEAT_TEST_ARCHITECTURE=${arch}"
      "HEARTBEAT_TEST_BINARY=${dir}/heartbeat"
      "HEARTBEAT_TEST_SHORT_INTERVAL_BINARY=${dir}/heartbeat_short_interval")
  set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${arch}_environment.cmake)
  file(WRITE ${environment_file}
       "set_tests_properties(${discovered} PROPERTIES ENVIRONMENT \"${environment}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
endforeach()

# The throwaway key the second build signs with, in a GnuPG home of its own
# (tests/signing_key.sh); its gpg-agent is stopped and the home removed once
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
set(HEARTBEAT_SIGNING_USER_ID "heartbeat release test <release-test@heartbeat.invalid>")
add_test(NAME release.signing_key
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing_key.sh make ${HEARTBEAT_SIGNING_DIR}
                 ${HEARTBEAT_SIGNING_USER_ID})
add_test(NAME release.signing_key_removed
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing_key.sh remove ${HEARTBEAT_SIGNING_DIR})
set_tests_properties(release.signing_key PROPERTIES FIXTURES_SETUP signing_key LABELS release
                     TIMEOUT 120)
set_tests_properties(release.signing_key_removed PROPERTIES
                     FIXTURES_CLEANUP "signing_key;release_rebuild" LABELS release TIMEOUT 60)

# The whole release built again in a second build folder, under umask 077,
# after the first (so at a later second), to compare bytes; signed with the
# throwaway key, which must leave those bytes alone.
string(REPLACE ";" "\\;" platform_list "${HEARTBEAT_PLATFORMS}")
add_test(NAME release.rebuild_under_umask_077
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rebuild_release_under_umask_077.sh ${CMAKE_COMMAND}
                 ${CMAKE_GENERATOR} ${PROJECT_SOURCE_DIR} ${HEARTBEAT_REBUILD_DIR}
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHEARTBEAT_PLATFORMS=${platform_list}
                 -DHEARTBEAT_SIGNING_KEY=${HEARTBEAT_SIGNING_USER_ID})
set_tests_properties(release.rebuild_under_umask_077 PROPERTIES
                     FIXTURES_SETUP release_rebuild FIXTURES_REQUIRED signing_key LABELS release
                     TIMEOUT 600 ENVIRONMENT GNUPGHOME=${HEARTBEAT_SIGNING_DIR}/gnupg)

# What was built for each architecture: binaries, packages, the image index.
add_executable(platforms_test platforms_test.cpp)
target_link_libraries(platforms_test PRIVATE heartbeat_test_support)
# Their facts, as their toolchain files give them, one table row each.
set(platform_rows "")
foreach(arch IN LISTS HEARTBEAT_PLATFORMS)
  string(APPEND platform_rows "{\"${arch}\", \"${HEARTBEAT_PLATFORM_${arch}_ELF_MACHINE}\", "
         "${HEARTBEAT_PLATFORM_${arch}_LARGEST_PAGE}, \"${HEARTBEAT_PLATFORM_${arch}_OCI_ARCHITECTURE}\", "
         "\"${HEARTBEAT_PLATFORM_${arch}_OCI_VARIANT}\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/platforms/release_platforms.inc
     CONTENT "${platform_rows}" @ONLY)
target_include_directories(platforms_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/platforms)
gtest_discover_tests(platforms_test
                     PROPERTIES LABELS release TIMEOUT 120 FIXTURES_REQUIRED release_rebuild)

# The signed build's signatures, verified with gpgv as a user would.
add_executable(signing_test signing_test.cpp)
target_link_libraries(signing_test PRIVATE heartbeat_test_support)
target_compile_definitions(signing_test PRIVATE
    HEARTBEAT_GPG="${HEARTBEAT_GPG}"
    HEARTBEAT_GPGV="${HEARTBEAT_GPGV}"
    HEARTBEAT_GPGCONF="${HEARTBEAT_GPGCONF}"
    HEARTBEAT_SIGNING_KEYRING="${HEARTBEAT_SIGNING_DIR}/keyring.gpg"
    HEARTBEAT_SIGNING_USER_ID="${HEARTBEAT_SIGNING_USER_ID}"
    HEARTBEAT_RELEASE_SIGNING_KEY="${HEARTBEAT_SIGNING_KEY}")
gtest_discover_tests(signing_test
                     PROPERTIES LABELS release TIMEOUT 120 FIXTURES_REQUIRED release_rebuild)
