# SPDX-License-Identifier: MIT
# The image in the engines that run it (containerd, podman, Docker), and the
# Kubernetes manifests in examples/ checked against the API's schemas.
heartbeat_need_tools(engines heartbeat_engine_tools HEARTBEAT_CONTAINERD=containerd
                     HEARTBEAT_CTR=ctr HEARTBEAT_PODMAN=podman HEARTBEAT_CRUN=crun)
heartbeat_need_tools(manifests heartbeat_node_tools HEARTBEAT_NODE=node HEARTBEAT_NPM=npm)

if(heartbeat_engine_tools AND heartbeat_ship_tools)
  # Each test starts its own engine; they run alone because they bound the
  # time a stop takes.
  foreach(engine containerd podman)
    add_executable(${engine}_test ${engine}_test.cpp support/engine.cpp)
    target_link_libraries(${engine}_test PRIVATE heartbeat_test_support)
    target_compile_definitions(${engine}_test PRIVATE
        HEARTBEAT_CONTAINERD="${HEARTBEAT_CONTAINERD}"
        HEARTBEAT_CTR="${HEARTBEAT_CTR}"
        HEARTBEAT_PODMAN="${HEARTBEAT_PODMAN}"
        HEARTBEAT_CRUN="${HEARTBEAT_CRUN}")
    gtest_discover_tests(${engine}_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE FIXTURES_REQUIRED oci)
  endforeach()
endif()

if(heartbeat_node_tools)
  # The manifest check runs under node with the npm packages pinned in
  # manifests/package-lock.json, installed into the build tree by `npm ci`.
  set(HEARTBEAT_MANIFEST_CHECK ${PROJECT_BINARY_DIR}/manifest-check)
  foreach(file package.json package-lock.json validate.js)
    configure_file(manifests/${file} ${HEARTBEAT_MANIFEST_CHECK}/${file} COPYONLY)
  endforeach()
  add_test(NAME manifests.npm_ci
           COMMAND ${HEARTBEAT_NPM} ci --prefer-offline --no-audit --no-fund
           WORKING_DIRECTORY ${HEARTBEAT_MANIFEST_CHECK})
  set_tests_properties(manifests.npm_ci PROPERTIES FIXTURES_SETUP manifest_check TIMEOUT 300)
  add_executable(manifests_test manifests_test.cpp)
  target_link_libraries(manifests_test PRIVATE heartbeat_test_support)
  target_compile_definitions(manifests_test PRIVATE
      HEARTBEAT_NODE="${HEARTBEAT_NODE}"
      HEARTBEAT_MANIFEST_CHECK="${HEARTBEAT_MANIFEST_CHECK}/validate.js")
  gtest_discover_tests(manifests_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED manifest_check)
endif()

if(heartbeat_engine_tools AND heartbeat_ship_tools AND heartbeat_node_tools)
  # The image on the kubelet's path: containerd's CRI plugin, driven over gRPC
  # by the client in cri/ under node, with its npm packages pinned in
  # cri/package-lock.json and installed into the build tree by `npm ci`. The
  # client stays usable on its own (`node cri-client/cri.js SOCKET METHOD
  # REQUEST`), by the benchmark among others.
  set(HEARTBEAT_CRI_CLIENT ${PROJECT_BINARY_DIR}/cri-client)
  foreach(file package.json package-lock.json api.proto cri.js)
    configure_file(cri/${file} ${HEARTBEAT_CRI_CLIENT}/${file} COPYONLY)
  endforeach()
  # The CRI tests need the image too; gtest_discover_tests cannot pass them a
  # list of fixtures, so the client's installation requires the image and
  # brings it in.
  add_test(NAME cri.npm_ci
           COMMAND ${HEARTBEAT_NPM} ci --prefer-offline --no-audit --no-fund
           WORKING_DIRECTORY ${HEARTBEAT_CRI_CLIENT})
  set_tests_properties(cri.npm_ci PROPERTIES FIXTURES_SETUP cri_client FIXTURES_REQUIRED oci
                       TIMEOUT 300)
  # A workload that orphans its children, static so that it runs mounted into
  # any image.
  add_executable(cri_orphans cri/orphans.cpp)
  target_compile_features(cri_orphans PRIVATE cxx_std_20)
  target_compile_options(cri_orphans PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_link_options(cri_orphans PRIVATE -static)
  set_target_properties(cri_orphans PROPERTIES OUTPUT_NAME orphans)
  add_executable(cri_test cri_test.cpp support/engine.cpp)
  target_link_libraries(cri_test PRIVATE heartbeat_test_support)
  target_compile_definitions(cri_test PRIVATE
      HEARTBEAT_CONTAINERD="${HEARTBEAT_CONTAINERD}"
      HEARTBEAT_CTR="${HEARTBEAT_CTR}"
      HEARTBEAT_NODE="${HEARTBEAT_NODE}"
      HEARTBEAT_CRI_CLIENT="${HEARTBEAT_CRI_CLIENT}/cri.js"
      HEARTBEAT_ORPHANS="$<TARGET_FILE:cri_orphans>")
  add_dependencies(cri_test cri_orphans)
  gtest_discover_tests(cri_test NO_PRETTY_VALUES TEST_PREFIX cri.
                       PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE FIXTURES_REQUIRED cri_client)
endif()

# Docker from Debian's docker.io: dockerd, and the client of the same package
# in /usr/bin rather than any other one earlier on the PATH.
heartbeat_need_tools(docker heartbeat_docker_tools HEARTBEAT_DOCKERD=dockerd
                     HEARTBEAT_DOCKER=docker)
if(heartbeat_docker_tools AND heartbeat_engine_tools AND heartbeat_ship_tools)
  # A static program that runs in the image in heartbeat's place and tries
  # calls heartbeat never makes, to see a seccomp profile refuse them.
  add_executable(call_probe support/call_probe.cpp)
  target_compile_features(call_probe PRIVATE cxx_std_20)
  target_compile_options(call_probe PRIVATE ${HEARTBEAT_MUSL_COMPILE_OPTIONS}
                         -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Werror)
  target_link_options(call_probe PRIVATE ${HEARTBEAT_MUSL_LINK_OPTIONS} -static)
  target_link_libraries(call_probe PRIVATE ${HEARTBEAT_MUSL_LINK_LIBRARIES})
  set_target_properties(call_probe PROPERTIES LINKER_LANGUAGE C)
  add_executable(docker_test docker_test.cpp support/engine.cpp)
  target_link_libraries(docker_test PRIVATE heartbeat_test_support)
  add_dependencies(docker_test call_probe)
  target_compile_definitions(docker_test PRIVATE
      HEARTBEAT_CONTAINERD="${HEARTBEAT_CONTAINERD}"
      HEARTBEAT_DOCKERD="${HEARTBEAT_DOCKERD}"
      HEARTBEAT_DOCKER="${HEARTBEAT_DOCKER}"
      HEARTBEAT_CALL_PROBE="$<TARGET_FILE:call_probe>"
      HEARTBEAT_SECCOMP_PROFILE="${PROJECT_SOURCE_DIR}/packaging/seccomp.json")
  gtest_discover_tests(docker_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE FIXTURES_REQUIRED oci)
endif()
