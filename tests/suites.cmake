# SPDX-License-Identifier: MIT
# How a suite is added: one heartbeat_test() call per test executable.
#
#   heartbeat_test(<name>
#                  [TIER <tier>]          what it tests: behaviour (the default),
#                                         shipped, engines or release; ctest
#                                         labels the cases with it
#                  [SOURCES <file>...]    the default is <tier>/<name>_test.cpp
#                  [SERIAL]               runs alone: it measures time or CPU use, or
#                                         bounds the time a stop takes
#                  [TIMEOUT <seconds>]    per case: 60 unless given, twice that under
#                                         emulation
#                  [FIXTURE <fixture>]    the ctest fixture its cases need (one only:
#                                         discovered cases take one value per property)
#                  [EMULATED]             a release build also runs it against each
#                                         foreign architecture's binaries
#                  [PREFIX <prefix>]      put before each case's name
#                  [ENVIRONMENT <VAR=value>]
#                  [DEFINITIONS <NAME=value>...]
#                  [DEPENDS <target>...])
#
# Builds <name>_test against the test support and registers each GoogleTest
# case with ctest by its own name. A default build registers every tier but
# release; a release build (HEARTBEAT_PLATFORMS) registers the release tier
# and, once per foreign architecture, the EMULATED suites, with the emulator
# and that architecture's binaries named in the environment (see
# support/heartbeat.hpp).
function(heartbeat_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SERIAL;EMULATED" "TIER;TIMEOUT;FIXTURE;PREFIX;ENVIRONMENT"
                        "SOURCES;DEFINITIONS;DEPENDS")
  if(NOT ARG_TIER)
    set(ARG_TIER behaviour)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${ARG_TIER}/${name}_test.cpp)
  endif()
  # Natively in the build of its tier: the release tier in a release build,
  # every other tier in the default build.
  set(native FALSE)
  if(HEARTBEAT_PLATFORMS AND ARG_TIER STREQUAL "release")
    set(native TRUE)
  elseif(NOT HEARTBEAT_PLATFORMS AND NOT ARG_TIER STREQUAL "release")
    set(native TRUE)
  endif()
  if(NOT native AND NOT (HEARTBEAT_PLATFORMS AND ARG_EMULATED))
    return()
  endif()

  set(target ${name}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE heartbeat_test_support)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  set(properties LABELS ${ARG_TIER} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(native)
    if(ARG_FIXTURE)
      list(APPEND properties FIXTURES_REQUIRED ${ARG_FIXTURE})
    endif()
    if(ARG_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
    endif()
    set(prefix "")
    if(ARG_PREFIX)
      set(prefix TEST_PREFIX ${ARG_PREFIX})
    endif()
    gtest_discover_tests(${target} NO_PRETTY_VALUES ${prefix} PROPERTIES ${properties})
  else()
    heartbeat_discover_emulated(${target} ${ARG_TIMEOUT} ${ARG_SERIAL})
  endif()
endfunction()

# Registers <target>'s cases once per foreign architecture of the release,
# as <arch>.<case>, labelled emulated.
function(heartbeat_discover_emulated target timeout serial)
  math(EXPR timeout "${timeout} * 2")
  set(properties LABELS emulated TIMEOUT ${timeout})
  if(serial)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  foreach(arch IN LISTS HEARTBEAT_PLATFORMS)
    # amd64 has no emulator: its release binary is the native build's, which
    # the default build's suite tests.
    if(NOT HEARTBEAT_PLATFORM_${arch}_EMULATOR)
      continue()
    endif()
    find_program(HEARTBEAT_EMULATOR_${arch} ${HEARTBEAT_PLATFORM_${arch}_EMULATOR} REQUIRED)
    set(list_name heartbeat_${arch}_${target})
    gtest_discover_tests(${target} NO_PRETTY_VALUES TEST_PREFIX "${arch}." TEST_LIST ${list_name}
                         PROPERTIES ${properties})
    # Discovered cases take one value per property, so the environment (a
    # list) is set by a file that ctest reads after the discovered cases.
    set(dir ${PROJECT_BINARY_DIR}/${arch})
    set(environment
        "HEARTBEAT_TEST_EMULATOR=${HEARTBEAT_EMULATOR_${arch}}"
        "HEARTBEAT_TEST_ARCHITECTURE=${arch}"
        "HEARTBEAT_TEST_BINARY=${dir}/heartbeat"
        "HEARTBEAT_TEST_SHORT_INTERVAL_BINARY=${dir}/heartbeat_short_interval")
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${list_name}_environment.cmake)
    file(WRITE ${environment_file}
         "set_tests_properties(\${${list_name}} PROPERTIES ENVIRONMENT \"${environment}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endforeach()
endfunction()

# A helper program static against musl, as the program is, so that it runs
# alone in a container or an image that holds nothing else.
#
#   heartbeat_static_helper(<target> <source>...)
function(heartbeat_static_helper target)
  add_executable(${target} ${ARGN})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE ${HEARTBEAT_MUSL_COMPILE_OPTIONS}
                         $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_options(${target} PRIVATE ${HEARTBEAT_MUSL_LINK_OPTIONS} -static)
  target_link_libraries(${target} PRIVATE ${HEARTBEAT_MUSL_LINK_LIBRARIES})
  # The C driver keeps the system's libstdc++, built for glibc, out of it.
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()

# The node packages a check runs with, pinned in <folder>/package-lock.json:
# the files given are copied into <build>/<into>, and the test <name>.npm_ci
# installs the packages there with `npm ci`, as the fixture <fixture>.
#
#   heartbeat_npm_ci(<name> <folder> <into> FIXTURE <fixture> [REQUIRES <fixture>...]
#                    FILES <file>...)
function(heartbeat_npm_ci name folder into)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "FIXTURE" "REQUIRES;FILES")
  foreach(file package.json package-lock.json ${ARG_FILES})
    configure_file(${folder}/${file} ${PROJECT_BINARY_DIR}/${into}/${file} COPYONLY)
  endforeach()
  add_test(NAME ${name}.npm_ci
           COMMAND ${HEARTBEAT_NPM} ci --prefer-offline --no-audit --no-fund
           WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/${into})
  set_tests_properties(${name}.npm_ci PROPERTIES FIXTURES_SETUP ${ARG_FIXTURE} TIMEOUT 300)
  if(ARG_REQUIRES)
    set_tests_properties(${name}.npm_ci PROPERTIES FIXTURES_REQUIRED "${ARG_REQUIRES}")
  endif()
endfunction()
