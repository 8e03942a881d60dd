# SPDX-License-Identifier: MIT
# What the build knows about an architecture comes from its toolchain file,
# cmake/toolchains/<arch>.cmake, named after the Debian architecture. Each
# file sets, besides its compilers:
#
#   HEARTBEAT_ARCHITECTURE       the Debian name, as the file is named
#   HEARTBEAT_ELF_MACHINE        the ELF machine, as readelf -h prints it
#   HEARTBEAT_LARGEST_PAGE       the largest page its kernels use, in bytes,
#                                to which every loadable segment is aligned
#   HEARTBEAT_OCI_ARCHITECTURE   OCI's name for it
#   HEARTBEAT_OCI_VARIANT        OCI's variant, empty where OCI names none
#   HEARTBEAT_EMULATOR           its user-mode emulator, empty for the
#                                machine's own
#
# The list of architectures a release builds is the release preset's
# HEARTBEAT_PLATFORMS (CMakePresets.json).

# Reads those facts for one architecture into HEARTBEAT_PLATFORM_<arch>_<fact>
# (the names above without HEARTBEAT_), and its image platform,
# linux/<architecture>[/<variant>], into HEARTBEAT_PLATFORM_<arch>_OCI_PLATFORM.
# Inside a function the file's other settings stay local, so the build that
# reads it is left as it is.
function(heartbeat_read_platform arch)
  set(file ${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}.cmake)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "No architecture ${arch}: cmake/toolchains/${arch}.cmake does not exist")
  endif()
  foreach(fact ARCHITECTURE ELF_MACHINE LARGEST_PAGE OCI_ARCHITECTURE OCI_VARIANT EMULATOR)
    set(HEARTBEAT_${fact} "")
  endforeach()
  include(${file})
  if(NOT HEARTBEAT_ARCHITECTURE STREQUAL arch)
    message(FATAL_ERROR "cmake/toolchains/${arch}.cmake names its architecture \"${HEARTBEAT_ARCHITECTURE}\"")
  endif()
  foreach(fact ELF_MACHINE LARGEST_PAGE OCI_ARCHITECTURE)
    if(NOT HEARTBEAT_${fact})
      message(FATAL_ERROR "cmake/toolchains/${arch}.cmake sets no HEARTBEAT_${fact}")
    endif()
  endforeach()
  foreach(fact ELF_MACHINE LARGEST_PAGE OCI_ARCHITECTURE OCI_VARIANT EMULATOR)
    set(HEARTBEAT_PLATFORM_${arch}_${fact} "${HEARTBEAT_${fact}}" PARENT_SCOPE)
  endforeach()
  set(platform linux/${HEARTBEAT_OCI_ARCHITECTURE})
  if(HEARTBEAT_OCI_VARIANT)
    string(APPEND platform /${HEARTBEAT_OCI_VARIANT})
  endif()
  set(HEARTBEAT_PLATFORM_${arch}_OCI_PLATFORM ${platform} PARENT_SCOPE)
endfunction()
