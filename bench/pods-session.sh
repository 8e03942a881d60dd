#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The part of bench/run-pods that runs inside its PID and mount namespace:
# RUNS rounds of, for each image, starting containerd with that image as the
# CRI sandbox image, measuring a pod and then PODS pods at once (bench/pods.js,
# one JSON line on stdout each; no fleet where PODS is 0) and stopping
# containerd again.
#
#   pods-session.sh SCRATCH CGROUP_PARENT RUNS PODS CRI_JS LABEL|ARCHIVE|NAME...
set -euo pipefail
scratch=$1 cgroup_parent=$2 runs=$3 pods=$4 cri=$5
shift 5
bench=$(dirname "$0")

# Where runc and the shims keep their state whatever containerd is told: a
# /run of this namespace's own.
mount -t tmpfs -o mode=0755 tmpfs /run

socket="$scratch/containerd.sock"
daemon=

write_config() {
  local sandbox_image=$1
  cat >"$scratch/config.toml" <<EOF
version = 2
root = "$scratch/root"
state = "$scratch/state"
temp = "$scratch/tmp"
disabled_plugins = ["io.containerd.internal.v1.opt", "io.containerd.snapshotter.v1.aufs",
  "io.containerd.snapshotter.v1.btrfs", "io.containerd.snapshotter.v1.devmapper",
  "io.containerd.snapshotter.v1.zfs"]
[grpc]
  address = "$socket"
[plugins."io.containerd.grpc.v1.cri"]
  sandbox_image = "$sandbox_image"
  # Root here may not lower its oom_score_adj, which the CRI plugin otherwise does.
  restrict_oom_score_adj = true
  # As on a node: the image's files are unpacked once and shared by every
  # pod. (The native snapshotter copies them for each pod, and a copy's
  # freshly written pages would count as each sandbox's own dirty memory.)
  [plugins."io.containerd.grpc.v1.cri".containerd]
    snapshotter = "overlayfs"
  [plugins."io.containerd.grpc.v1.cri".cni]
    bin_dir = "$scratch/cni/bin"
    conf_dir = "$scratch/cni/conf"
EOF
}

ctr_() { ctr --address "$socket" --namespace k8s.io "$@"; }

start_containerd() {
  write_config "$1"
  containerd --config "$scratch/config.toml" >>"$scratch/containerd.log" 2>&1 &
  daemon=$!
  for _ in $(seq 100); do
    if ctr_ version >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "pods-session.sh: containerd did not start:" >&2
  cat "$scratch/containerd.log" >&2
  return 1
}

stop_containerd() {
  kill -TERM "$daemon"
  wait "$daemon" || true # ends by the signal: its status says nothing more
  daemon=
}

import_images() {
  local entry archive
  for entry in "$@"; do
    IFS='|' read -r _ archive _ <<<"$entry"
    ctr_ images import --snapshotter overlayfs "$archive" >/dev/null
  done
}

# Round by round, each image in turn, the order rotating, so that what else
# the machine does weighs on all three alike. containerd reads its sandbox
# image at start, hence one start per image and round.
images=("$@")
count=${#images[@]}
for ((round = 0; round < runs; ++round)); do
  echo "round $((round + 1)) of $runs..." >&2
  for ((turn = 0; turn < count; ++turn)); do
    IFS='|' read -r label _ name <<<"${images[(round + turn) % count]}"
    start_containerd "$name"
    if ((round == 0 && turn == 0)); then import_images "${images[@]}"; fi
    node "$bench/pods.js" measure --cri "$cri" --socket "$socket" --label "$label" \
      --cgroup-parent "$cgroup_parent"
    if ((pods > 0)); then
      node "$bench/pods.js" fleet --cri "$cri" --socket "$socket" --label "$label" \
        --cgroup-parent "$cgroup_parent" --pods "$pods"
    fi
    stop_containerd
  done
done
