# SPDX-License-Identifier: MIT
# Removes what `cmake --install BUILD_DIR --prefix PREFIX` put there:
#
#   cmake -D BUILD_DIR=<build> -D PREFIX=<prefix> -P cmake/uninstall.cmake
#
# The same install rules run again into a scratch folder, and each file they
# write is removed from PREFIX. install_manifest.txt is no guide: cpack
# overwrites it with the package's own paths.
foreach(required BUILD_DIR PREFIX)
  if(NOT ${required})
    message(FATAL_ERROR "uninstall.cmake: set -D ${required}=...")
  endif()
endforeach()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
set(scratch "${BUILD_DIR}/uninstall-layout")
file(REMOVE_RECURSE "${scratch}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${scratch}"
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "uninstall.cmake: cannot list the install layout of ${BUILD_DIR}")
endif()
file(GLOB_RECURSE installed RELATIVE "${scratch}" "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")
foreach(file IN LISTS installed)
  if(EXISTS "${PREFIX}/${file}" OR IS_SYMLINK "${PREFIX}/${file}")
    message(STATUS "Removing ${PREFIX}/${file}")
    file(REMOVE "${PREFIX}/${file}")
  endif()
endforeach()
# The folders only heartbeat uses go too, once empty.
foreach(folder share/doc/heartbeat share/heartbeat)
  if(IS_DIRECTORY "${PREFIX}/${folder}")
    file(GLOB left "${PREFIX}/${folder}/*")
    if(NOT left)
      file(REMOVE "${PREFIX}/${folder}")
      file(REMOVE_RECURSE "${PREFIX}/${folder}")
    endif()
  endif()
endforeach()
