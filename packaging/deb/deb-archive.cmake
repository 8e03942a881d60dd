# SPDX-License-Identifier: MIT
# Run by cpack on the finished package (CPACK_POST_BUILD_SCRIPTS). CPack
# writes the outer ar archive's member modes from the umask; strip-nondeterminism
# sets them, the owners and the times to fixed values (its ar normaliser is
# off unless asked for).
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND ${CPACK_HEARTBEAT_STRIP_NONDETERMINISM} --type ar --normalizers +ar
                          --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    # Its bytes would differ from a rebuild's: leave no such package behind.
    file(REMOVE ${package})
    message(FATAL_ERROR "strip-nondeterminism ${package} failed")
  endif()
endforeach()
