#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds an OCI image FROM scratch holding only the heartbeat binary at
# /heartbeat, and writes it as an oci-archive.
#
#   oci-image.sh <binary> <output.tar> <version>
#
# The image is named docker.io/library/heartbeat:<version>: the name the
# kubelet makes of a pod's `image: heartbeat:<version>`, so that
# `ctr -n k8s.io images import` puts it where a pod looks for it.
#
# Goes through umoci unpack and repack rather than `umoci insert`, whose
# layer tar (as packaged in Debian 12) lacks the end-of-archive blocks.
set -euo pipefail
binary=$1
output=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layout="$work/layout"
rootless=()
if [[ $(id -u) -ne 0 ]]; then rootless=(--rootless); fi

umoci init --layout "$layout"
umoci new --image "$layout:$version"
umoci unpack "${rootless[@]}" --image "$layout:$version" "$work/bundle"
install -m 0755 "$binary" "$work/bundle/rootfs/heartbeat"
umoci repack --image "$layout:$version" "$work/bundle"
umoci config --image "$layout:$version" \
  --os linux --architecture amd64 \
  --config.entrypoint /heartbeat \
  --config.user 65534:65534 \
  --config.stopsignal SIGTERM
umoci gc --layout "$layout"

rm -f "$output"
skopeo copy --quiet "oci:$layout:$version" "oci-archive:$output:docker.io/library/heartbeat:$version"
