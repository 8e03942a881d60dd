# SPDX-License-Identifier: MIT
# Read by cpack each time it builds the package (CPACK_PROJECT_CONFIG_FILE),
# before anything is written: a missing tool stops it here, not after a
# package that cannot be reproduced has been left behind.
if(NOT CPACK_HEARTBEAT_STRIP_NONDETERMINISM)
  message(FATAL_ERROR "A reproducible package needs strip-nondeterminism: "
                      "apt-get install strip-nondeterminism")
endif()
if(NOT CPACK_HEARTBEAT_JQ)
  message(FATAL_ERROR "The package's bill of materials needs jq: apt-get install jq")
endif()
# CPack takes every time it writes into the package from SOURCE_DATE_EPOCH; it
# is set here, at packaging time, so that a new commit gets its own time.
execute_process(
  COMMAND ${CPACK_HEARTBEAT_SOURCE_DIR}/packaging/release-stamp.sh ${CPACK_HEARTBEAT_SOURCE_DIR} time
  OUTPUT_VARIABLE heartbeat_time OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE heartbeat_status)
if(NOT heartbeat_status EQUAL 0)
  message(FATAL_ERROR "No timestamp for the package (see the message above)")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${heartbeat_time})
