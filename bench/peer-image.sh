#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds an OCI image FROM scratch holding one static binary, the way the
# heartbeat image is built (packaging/oci/oci-image.sh), for the peers the pod
# benchmark sets beside heartbeat as the pod sandbox. Written as an
# oci-archive named <name>; for the benchmark only, never shipped.
#
#   peer-image.sh --binary <file> --path </in/image> --user <uid:gid>
#                 --name <reference> --output <file.tar> -- <entrypoint...>
set -euo pipefail
# shellcheck source=packaging/oci/oci-archive.sh
source "$(dirname "$0")/../packaging/oci/oci-archive.sh"

while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
  --binary) binary=$2 ;;
  --path) path=$2 ;;
  --user) user=$2 ;;
  --name) name=$2 ;;
  --output) output=$2 ;;
  *) echo "peer-image.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
shift
entrypoint=()
for word in "$@"; do entrypoint+=(--config.entrypoint "$word"); done

# A fixed time: the image is a measuring aid, and the same binary gives the
# same image.
epoch=0
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layout="$work/layout"
image="$layout:peer"

mkdir -p "$work/rootfs$(dirname "$path")"
chmod 0755 "$work/rootfs"
install -m 0755 "$binary" "$work/rootfs$path"
tar --create --file "$work/layer.tar" --directory "$work/rootfs" --format=ustar \
  --sort=name --numeric-owner --owner=0 --group=0 --mtime="@$epoch" .

umoci init --layout "$layout"
umoci new --image "$image"
umoci raw add-layer --image "$image" --history.created "$created" "$work/layer.tar"
umoci config --image "$image" --created "$created" --history.created "$created" \
  --os linux --architecture amd64 --config.user "$user" "${entrypoint[@]}"
umoci gc --layout "$layout"

write_named_archive "$layout" "$name" "$output" "$epoch"
