# SPDX-License-Identifier: MIT
# The release as a registry serves it (in a release build): the image format
# checked against the OCI schemas, packaging/publish.sh pushing the release to
# a registry the tests start, the bills of materials found beside the images,
# the digests the documents pin, and every engine pulling the image by digest.
heartbeat_need_tools(publish heartbeat_publish_tools HEARTBEAT_DOCKER_REGISTRY=docker-registry
                     HEARTBEAT_CURL=curl HEARTBEAT_JQ=jq HEARTBEAT_SKOPEO_FOR_TESTS=skopeo
                     HEARTBEAT_NODE=node HEARTBEAT_NPM=npm HEARTBEAT_GIT=git HEARTBEAT_GPG=gpg
                     HEARTBEAT_GPGCONF=gpgconf HEARTBEAT_PODMAN=podman HEARTBEAT_RUNC=runc)
# The OCI image format's JSON schemas, as Debian ships them with its Go module.
find_path(HEARTBEAT_OCI_SCHEMAS image-manifest-schema.json
          PATHS /usr/share/gocode/src/github.com/opencontainers/image-spec/schema NO_DEFAULT_PATH)
if(NOT HEARTBEAT_OCI_SCHEMAS)
  set(reason "the image format checks need golang-github-opencontainers-image-spec-dev (tests/install-deps.sh shipping installs it)")
  if(HEARTBEAT_REQUIRE_ALL_TOOLS)
    message(FATAL_ERROR "HEARTBEAT_REQUIRE_ALL_TOOLS: ${reason}")
  endif()
  add_test(NAME publish.schemas_skipped COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(publish.schemas_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  set(heartbeat_publish_tools FALSE)
endif()
if(NOT heartbeat_publish_tools)
  return()
endif()

# The schema check under node, with its npm packages pinned in
# release/oci/package-lock.json and installed into the build tree by `npm ci`.
set(HEARTBEAT_IMAGE_CHECK ${PROJECT_BINARY_DIR}/image-check)
heartbeat_npm_ci(publish release/oci image-check FIXTURE image_check FILES validate.js)
heartbeat_test(publish TIER release TIMEOUT 120 FIXTURE image_check PREFIX publish.
               SOURCES release/publish_test.cpp support/registry.cpp support/engine.cpp
               DEFINITIONS HEARTBEAT_DOCKER_REGISTRY="${HEARTBEAT_DOCKER_REGISTRY}"
                           HEARTBEAT_PODMAN="${HEARTBEAT_PODMAN}"
                           HEARTBEAT_RUNC="${HEARTBEAT_RUNC}"
                           HEARTBEAT_CURL="${HEARTBEAT_CURL}"
                           HEARTBEAT_GPG="${HEARTBEAT_GPG}"
                           HEARTBEAT_GPGCONF="${HEARTBEAT_GPGCONF}"
                           HEARTBEAT_NODE="${HEARTBEAT_NODE}"
                           HEARTBEAT_IMAGE_CHECK="${HEARTBEAT_IMAGE_CHECK}/validate.js"
                           HEARTBEAT_OCI_SCHEMAS="${HEARTBEAT_OCI_SCHEMAS}")

# Every engine pulling the published image by digest; each test starts its
# own registry and engine, and they run alone because they start daemons.
heartbeat_need_tools(pull heartbeat_pull_tools HEARTBEAT_CONTAINERD=containerd HEARTBEAT_CTR=ctr
                     HEARTBEAT_PODMAN=podman HEARTBEAT_RUNC=runc HEARTBEAT_DOCKERD=dockerd
                     HEARTBEAT_DOCKER=docker)
if(NOT heartbeat_pull_tools)
  return()
endif()
# The CRI client (engines/cri/cri.js), as the default build's engine tests
# install it.
set(HEARTBEAT_CRI_CLIENT ${PROJECT_BINARY_DIR}/cri-client)
heartbeat_npm_ci(pull engines/cri cri-client FIXTURE pull_cri_client FILES api.proto cri.js)
heartbeat_test(pull TIER release SERIAL TIMEOUT 300 FIXTURE pull_cri_client PREFIX pull.
               SOURCES release/pull_test.cpp support/registry.cpp support/engine.cpp
                       support/containerd.cpp support/docker.cpp
               DEFINITIONS HEARTBEAT_DOCKER_REGISTRY="${HEARTBEAT_DOCKER_REGISTRY}"
                           HEARTBEAT_CONTAINERD="${HEARTBEAT_CONTAINERD}"
                           HEARTBEAT_CTR="${HEARTBEAT_CTR}"
                           HEARTBEAT_PODMAN="${HEARTBEAT_PODMAN}"
                           HEARTBEAT_DOCKERD="${HEARTBEAT_DOCKERD}"
                           HEARTBEAT_DOCKER="${HEARTBEAT_DOCKER}"
                           HEARTBEAT_NODE="${HEARTBEAT_NODE}"
                           HEARTBEAT_CRI_CLIENT="${HEARTBEAT_CRI_CLIENT}/cri.js")
