# SPDX-License-Identifier: MIT
# Run by cpack on the staging tree before it writes the package
# (CPACK_PRE_BUILD_SCRIPTS): adds what only the Debian package carries, and
# fixes every mode so that the package does not depend on the builder's umask.
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(docdir ${root}/usr/share/doc/heartbeat)

function(heartbeat_gzip file)
  # -n leaves the name and the time out of the header; -9 is Debian's rule.
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endfunction()

heartbeat_gzip(${root}/usr/share/man/man1/heartbeat.1)
# A native package's changelog is changelog.gz.
file(COPY_FILE ${CPACK_HEARTBEAT_SOURCE_DIR}/packaging/deb/changelog ${docdir}/changelog)
heartbeat_gzip(${docdir}/changelog)
# The bill of materials: heartbeat and the musl linked into it.
execute_process(COMMAND ${CPACK_HEARTBEAT_SOURCE_DIR}/packaging/sbom.sh ${CPACK_HEARTBEAT_SOURCE_DIR}
                        ${CPACK_PACKAGE_VERSION} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                        ${docdir}/sbom.cdx.json "${CPACK_HEARTBEAT_DESCRIPTION}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packaging/sbom.sh failed")
endif()
file(MAKE_DIRECTORY ${root}/usr/share/lintian/overrides)
file(COPY_FILE ${CPACK_HEARTBEAT_SOURCE_DIR}/packaging/deb/heartbeat.lintian-overrides
     ${root}/usr/share/lintian/overrides/heartbeat)

# Folders created by the install step follow the umask, whatever CMake's
# permission variables say; set them all.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
foreach(entry ${root} ${entries})
  if(IS_DIRECTORY ${entry} OR entry MATCHES "/usr/bin/[^/]+$")
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
