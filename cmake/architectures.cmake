# SPDX-License-Identifier: MIT
include_guard(GLOBAL)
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
#   HEARTBEAT_SECCOMP_ARCHITECTURE  libseccomp's name for it, which the
#                                seccomp profile's archMap must list; the
#                                tests' own filters check the AUDIT_ARCH_
#                                constant of the same name
#   HEARTBEAT_PAUSE_IS_PPOLL     ON where the architecture has no pause call,
#                                so that musl's pause() is a ppoll; else OFF
#
# The list of architectures a release builds is the release preset's
# HEARTBEAT_PLATFORMS (CMakePresets.json), which heartbeat_release_preset_platforms()
# reads.
set(HEARTBEAT_PLATFORM_FACTS ELF_MACHINE LARGEST_PAGE OCI_ARCHITECTURE OCI_VARIANT EMULATOR
    SECCOMP_ARCHITECTURE PAUSE_IS_PPOLL)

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
  set(HEARTBEAT_ARCHITECTURE "")
  foreach(fact ${HEARTBEAT_PLATFORM_FACTS})
    unset(HEARTBEAT_${fact})
  endforeach()
  include(${file})
  if(NOT HEARTBEAT_ARCHITECTURE STREQUAL arch)
    message(FATAL_ERROR "cmake/toolchains/${arch}.cmake names its architecture \"${HEARTBEAT_ARCHITECTURE}\"")
  endif()
  foreach(fact ${HEARTBEAT_PLATFORM_FACTS})
    # Empty is a value for the variant and the emulator; each fact is set.
    if(NOT DEFINED HEARTBEAT_${fact})
      message(FATAL_ERROR "cmake/toolchains/${arch}.cmake sets no HEARTBEAT_${fact}")
    endif()
    set(HEARTBEAT_PLATFORM_${arch}_${fact} "${HEARTBEAT_${fact}}" PARENT_SCOPE)
  endforeach()
  foreach(fact ELF_MACHINE LARGEST_PAGE OCI_ARCHITECTURE SECCOMP_ARCHITECTURE)
    if(NOT HEARTBEAT_${fact})
      message(FATAL_ERROR "cmake/toolchains/${arch}.cmake sets HEARTBEAT_${fact} empty")
    endif()
  endforeach()
  set(platform linux/${HEARTBEAT_OCI_ARCHITECTURE})
  if(HEARTBEAT_OCI_VARIANT)
    string(APPEND platform /${HEARTBEAT_OCI_VARIANT})
  endif()
  set(HEARTBEAT_PLATFORM_${arch}_OCI_PLATFORM ${platform} PARENT_SCOPE)
endfunction()

# The release preset's HEARTBEAT_PLATFORMS, read from CMakePresets.json into
# <out>, so that any build (the default one too) knows every architecture.
function(heartbeat_release_preset_platforms out)
  set(file ${PROJECT_SOURCE_DIR}/CMakePresets.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} presets)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${index} name)
    if(name STREQUAL "release")
      string(JSON platforms GET "${presets}" configurePresets ${index} cacheVariables
             HEARTBEAT_PLATFORMS)
      set(${out} "${platforms}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "CMakePresets.json has no release preset")
endfunction()

# Writes the facts of each architecture named after <output> as rows of a C++
# table, in the order of the hbtest::Architecture fields
# (tests/support/architectures.hpp).
function(heartbeat_write_architecture_rows output)
  set(rows "")
  foreach(arch IN LISTS ARGN)
    heartbeat_read_platform(${arch})
    # libseccomp names each architecture after the kernel's <linux/audit.h>
    # constant it stands for (SCMP_ARCH_X86_64 is AUDIT_ARCH_X86_64): the
    # value a seccomp filter sees for that calling convention.
    string(REGEX REPLACE "^SCMP_ARCH_" "AUDIT_ARCH_" audit
           "${HEARTBEAT_PLATFORM_${arch}_SECCOMP_ARCHITECTURE}")
    if(HEARTBEAT_PLATFORM_${arch}_PAUSE_IS_PPOLL)
      set(ppoll true)
    else()
      set(ppoll false)
    endif()
    string(APPEND rows "{\"${arch}\", \"${HEARTBEAT_PLATFORM_${arch}_ELF_MACHINE}\", "
           "${HEARTBEAT_PLATFORM_${arch}_LARGEST_PAGE}, "
           "\"${HEARTBEAT_PLATFORM_${arch}_OCI_ARCHITECTURE}\", "
           "\"${HEARTBEAT_PLATFORM_${arch}_OCI_VARIANT}\", "
           "\"${HEARTBEAT_PLATFORM_${arch}_SECCOMP_ARCHITECTURE}\", ${ppoll}, ${audit}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${rows}" @ONLY)
endfunction()
