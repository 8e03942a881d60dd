# SPDX-License-Identifier: MIT
# The tools each tier of the suite needs beyond the native ones.
#
#   heartbeat_need_tools(<tier> <found-var> <VAR>=<program>...)
#
# Finds each program into the cache variable <VAR> and sets <found-var> in the
# caller to TRUE when every one is there. Where some are missing, the tier's
# tests are not added; one test, <tier>.skipped, stands in for them and ctest
# reports it as skipped, naming what is missing and the tests/install-deps.sh
# tier that brings it. With HEARTBEAT_REQUIRE_ALL_TOOLS (on where the
# environment sets CI, as .ci/run does) a missing tool is a configure error
# instead, so that CI never skips a tier silently.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(heartbeat_ci_default ON)
else()
  set(heartbeat_ci_default OFF)
endif()
option(HEARTBEAT_REQUIRE_ALL_TOOLS "Fail to configure where a test tier's tool is missing"
       ${heartbeat_ci_default})

function(heartbeat_need_tools tier found_var)
  set(missing "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 variable)
    list(GET pair 1 program)
    # Debian's own first, before any other copy earlier on the PATH.
    find_program(${variable} ${program} HINTS /usr/bin)
    if(NOT ${variable})
      list(APPEND missing ${program})
    endif()
  endforeach()
  if(NOT missing)
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  list(JOIN missing ", " missing)
  set(reason "the ${tier} tests need ${missing} (tests/install-deps.sh shipping installs them)")
  if(HEARTBEAT_REQUIRE_ALL_TOOLS)
    message(FATAL_ERROR "HEARTBEAT_REQUIRE_ALL_TOOLS: ${reason}")
  endif()
  message(STATUS "Skipping: ${reason}")
  add_test(NAME ${tier}.skipped COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${tier}.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  set(${found_var} FALSE PARENT_SCOPE)
endfunction()

# Tool paths the test support passes to every test; a missing one is empty.
function(heartbeat_path_or_empty variable)
  if(NOT ${variable})
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()
