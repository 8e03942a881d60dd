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
# memory map), stuck_output (strace fault injection). Two run under emulation
# too: seccomp, as the emulator's own trace shows the guest's calls, and
# refused_sleep, whose profiles, set on the emulator, name the host calls the
# emulator makes for the program's own, which depend on the architecture.
set(HEARTBEAT_EMULATED_SUITES inputs pid1 refused_sleep seccomp signals stdout terminal timing)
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
    if(name MATCHES "^(timing|stdout|refused_sleep)$")
      set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}_test NO_PRETTY_VALUES TEST_PREFIX "${arch}." TEST_LIST heartbeat_${arch}_${name}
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

# The whole release built again in a second build folder, under umask 077,
# after the first (so at a later second), to compare bytes.
string(REPLACE ";" "\\;" platform_list "${HEARTBEAT_PLATFORMS}")
add_test(NAME release.rebuild_under_umask_077
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rebuild_release_under_umask_077.sh ${CMAKE_COMMAND}
                 ${CMAKE_GENERATOR} ${PROJECT_SOURCE_DIR} ${HEARTBEAT_REBUILD_DIR}
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHEARTBEAT_PLATFORMS=${platform_list})
set_tests_properties(release.rebuild_under_umask_077 PROPERTIES
                     FIXTURES_SETUP release_rebuild LABELS release TIMEOUT 600)

# What was built for each architecture: binaries, packages, the image index.
add_executable(platforms_test platforms_test.cpp)
target_link_libraries(platforms_test PRIVATE heartbeat_test_support)
# Their facts, as their toolchain files give them, one table row each.
heartbeat_write_architecture_rows(${CMAKE_CURRENT_BINARY_DIR}/platforms/release_platforms.inc
                                  ${HEARTBEAT_PLATFORMS})
target_include_directories(platforms_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/platforms)
gtest_discover_tests(platforms_test NO_PRETTY_VALUES
                     PROPERTIES LABELS release TIMEOUT 120 FIXTURES_REQUIRED release_rebuild)
