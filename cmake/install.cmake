# SPDX-License-Identifier: MIT
# The install layout, shared by `cmake --install` and the Debian package
# (packaging/deb/deb.cmake), and the uninstall target.
include(GNUInstallDirs)

# The binary is stripped at link time, so a plain install ships it stripped.
install(TARGETS heartbeat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/heartbeat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The seccomp profile for container engines and the kubelet, also shipped
# beside the image.
install(FILES packaging/seccomp.json DESTINATION ${CMAKE_INSTALL_DATADIR}/heartbeat)
# `copyright` names heartbeat's and musl's terms: the binary holds both.
# The examples of the two forms engines read: a Kubernetes pod (which podman
# plays too) and Compose.
install(FILES README.md packaging/deb/copyright examples/pod.yaml examples/compose.yaml
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the README, in the folder its links name.
install(FILES docs/containers.md docs/performance.md docs/release.md docs/testing.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The unit runs the binary where this install put it: /usr/bin in the
# package, <prefix>/bin after `cmake --install --prefix <prefix>`. The prefix
# is known only when installing, so the unit is written then, in a folder of
# its own for each destination, as installs to several may run at once.
install(CODE "
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(unit_dir \"${PROJECT_BINARY_DIR}/unit/\${destination}\")
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/heartbeat.service\" unit)
  string(REPLACE \"ExecStart=/usr/bin/heartbeat\"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/heartbeat\" unit \"\${unit}\")
  file(WRITE \"\${unit_dir}/heartbeat.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
       FILES \"\${unit_dir}/heartbeat.service\")
")
# uninstall: removes what `cmake --install` put under the configured prefix
# (or -DPREFIX=... when run by hand, see cmake/uninstall.cmake).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${PROJECT_BINARY_DIR} -D PREFIX=${CMAKE_INSTALL_PREFIX}
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
