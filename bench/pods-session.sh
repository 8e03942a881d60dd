#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The part of bench/run-pods that runs inside its PID and mount namespace:
# for each image in turn, starts containerd with that image as the CRI
# sandbox image, measures its pods (bench/pods.js, one JSON line a pod on
# stdout) and stops containerd again.
#
#   pods-session.sh SCRATCH CGROUP_PARENT RUNS CRI_JS LABEL|ARCHIVE|NAME...
set -euo pipefail
scratch=$1 cgroup_parent=$2 runs=$3 cri=$4
shift 4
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

imported=
for entry in "$@"; do
  IFS='|' read -r label _ name <<<"$entry"
  echo "measuring $runs pods of $label..." >&2
  start_containerd "$name"
  if [[ -z $imported ]]; then
    for each in "$@"; do
      IFS='|' read -r _ each_archive _ <<<"$each"
      ctr_ images import --snapshotter overlayfs "$each_archive" >/dev/null
    done
    imported=yes
  fi
  node "$bench/pods.js" measure --cri "$cri" --socket "$socket" --label "$label" \
    --runs "$runs" --cgroup-parent "$cgroup_parent"
  stop_containerd
done
