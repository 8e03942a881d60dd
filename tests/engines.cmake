# SPDX-License-Identifier: MIT
# The image in the engines that run it (containerd, podman), and the
# Kubernetes manifests in examples/ checked against the API's schemas.
find_program(HEARTBEAT_CONTAINERD containerd REQUIRED)
find_program(HEARTBEAT_CTR ctr REQUIRED)
find_program(HEARTBEAT_PODMAN podman REQUIRED)
find_program(HEARTBEAT_NODE NAMES node nodejs REQUIRED)
find_program(HEARTBEAT_NPM npm REQUIRED)
# Optional: podman's tests run it as a second runtime where it is installed.
find_program(HEARTBEAT_CRUN crun)
if(NOT HEARTBEAT_CRUN)
  set(HEARTBEAT_CRUN "")
endif()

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
  gtest_discover_tests(${engine}_test PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE FIXTURES_REQUIRED oci)
endforeach()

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
gtest_discover_tests(manifests_test PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED manifest_check)
