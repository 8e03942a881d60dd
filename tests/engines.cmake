# SPDX-License-Identifier: MIT
# The image in the engines that run it (containerd, podman and its pods,
# Docker and Compose), and the Kubernetes manifests in examples/ checked
# against the API's schemas.
heartbeat_need_tools(engines heartbeat_engine_tools HEARTBEAT_CONTAINERD=containerd
                     HEARTBEAT_CTR=ctr HEARTBEAT_PODMAN=podman HEARTBEAT_CRUN=crun)
heartbeat_need_tools(manifests heartbeat_node_tools HEARTBEAT_NODE=node HEARTBEAT_NPM=npm)
# Docker from Debian's docker.io: dockerd, and the client of the same package
# in /usr/bin rather than any other one earlier on the PATH.
heartbeat_need_tools(docker heartbeat_docker_tools HEARTBEAT_DOCKERD=dockerd
                     HEARTBEAT_DOCKER=docker)
# Compose from Debian's docker-compose (1.29), against that dockerd.
heartbeat_need_tools(compose heartbeat_compose_tools HEARTBEAT_DOCKER_COMPOSE=docker-compose)
# Each engine test starts its own engine; they run alone because they bound
# the time a stop takes.
set(engine_definitions
    HEARTBEAT_CONTAINERD="${HEARTBEAT_CONTAINERD}"
    HEARTBEAT_CTR="${HEARTBEAT_CTR}"
    HEARTBEAT_PODMAN="${HEARTBEAT_PODMAN}"
    HEARTBEAT_CRUN="${HEARTBEAT_CRUN}"
    HEARTBEAT_DOCKERD="${HEARTBEAT_DOCKERD}"
    HEARTBEAT_DOCKER="${HEARTBEAT_DOCKER}"
    HEARTBEAT_DOCKER_COMPOSE="${HEARTBEAT_DOCKER_COMPOSE}"
    HEARTBEAT_NODE="${HEARTBEAT_NODE}")

if(heartbeat_engine_tools AND heartbeat_ship_tools)
  heartbeat_test(containerd TIER engines SERIAL TIMEOUT 180 FIXTURE oci
                 SOURCES engines/containerd_test.cpp support/engine.cpp support/containerd.cpp
                 DEFINITIONS ${engine_definitions})
  # podman's own containers, and its pods: heartbeat as their infra
  # container, and the examples played as Kubernetes YAML.
  foreach(engine podman pods)
    heartbeat_test(${engine} TIER engines SERIAL TIMEOUT 180 FIXTURE oci
                   SOURCES engines/${engine}_test.cpp support/engine.cpp support/podman.cpp
                   DEFINITIONS ${engine_definitions}
                               HEARTBEAT_SECCOMP_PROFILE="${PROJECT_SOURCE_DIR}/packaging/seccomp.json")
  endforeach()
endif()

if(heartbeat_node_tools)
  # The manifest check runs under node with the npm packages it pins.
  heartbeat_npm_ci(manifests engines/manifests manifest-check FIXTURE manifest_check FILES validate.js)
  heartbeat_test(manifests TIER engines TIMEOUT 120 FIXTURE manifest_check
                 DEFINITIONS ${engine_definitions}
                             HEARTBEAT_MANIFEST_CHECK="${PROJECT_BINARY_DIR}/manifest-check/validate.js")
endif()

if(heartbeat_engine_tools AND heartbeat_ship_tools AND heartbeat_node_tools)
  # The image on the kubelet's path: containerd's CRI plugin, driven over gRPC
  # by the client in engines/cri/ under node. The client stays usable on its own
  # (`node cri-client/cri.js SOCKET METHOD REQUEST`), by the benchmark among
  # others. The CRI tests need the image too; as discovered cases take one
  # fixture, the client's installation requires the image and brings it in.
  heartbeat_npm_ci(cri engines/cri cri-client FIXTURE cri_client REQUIRES oci FILES api.proto cri.js)
  # A workload that orphans its children, static so that it runs mounted into
  # any image.
  heartbeat_static_helper(cri_orphans engines/cri/orphans.cpp)
  set_target_properties(cri_orphans PROPERTIES OUTPUT_NAME orphans)
  heartbeat_test(cri TIER engines SERIAL TIMEOUT 180 FIXTURE cri_client PREFIX cri.
                 SOURCES engines/cri_test.cpp support/engine.cpp support/containerd.cpp
                 DEPENDS cri_orphans
                 DEFINITIONS ${engine_definitions}
                             HEARTBEAT_CRI_CLIENT="${PROJECT_BINARY_DIR}/cri-client/cri.js"
                             HEARTBEAT_ORPHANS="$<TARGET_FILE:cri_orphans>")
endif()

if(heartbeat_docker_tools AND heartbeat_engine_tools AND heartbeat_ship_tools)
  # Runs in the image in heartbeat's place and tries calls heartbeat never
  # makes, to see a seccomp profile refuse them.
  heartbeat_static_helper(call_probe support/call_probe.cpp)
  heartbeat_test(docker TIER engines SERIAL TIMEOUT 300 FIXTURE oci
                 SOURCES engines/docker_test.cpp support/engine.cpp support/docker.cpp
                         support/containerd.cpp
                 DEPENDS call_probe
                 DEFINITIONS ${engine_definitions}
                             HEARTBEAT_CALL_PROBE="$<TARGET_FILE:call_probe>"
                             HEARTBEAT_SECCOMP_PROFILE="${PROJECT_SOURCE_DIR}/packaging/seccomp.json")
endif()

if(heartbeat_compose_tools AND heartbeat_docker_tools AND heartbeat_engine_tools
   AND heartbeat_ship_tools)
  heartbeat_test(compose TIER engines SERIAL TIMEOUT 180 FIXTURE oci
                 SOURCES engines/compose_test.cpp support/engine.cpp support/docker.cpp
                         support/containerd.cpp
                 DEFINITIONS ${engine_definitions})
endif()
