#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds an OCI image FROM scratch holding the heartbeat binary at
# /heartbeat and its bill of materials, and writes it as an oci-archive that
# is also a docker-archive (see oci-archive.sh).
#
#   oci-image.sh --binary <file> --output <file.tar> --version <version>
#                --source-dir <dir> --description <text>
#                --sbom <file.cdx.json>        stored as /usr/share/doc/heartbeat/sbom.cdx.json
#                [--architecture <oci-arch>]   default amd64
#                [--name <reference>]          default docker.io/library/heartbeat:<version>
#
# The default name is docker.io/library/heartbeat:<version>: the name the
# kubelet makes of a pod's `image: heartbeat:<version>`, so that
# `ctr -n k8s.io images import` puts it where a pod looks for it.
#
# The archive is reproducible: the same binary, version and commit give the
# same bytes whatever the folders, the time, the umask and the user. Its one
# time is what packaging/release-stamp.sh gives now, at build time.
set -euo pipefail
# shellcheck source=oci-archive.sh
source "$(dirname "$0")/oci-archive.sh"

architecture=amd64
name=
while [[ $# -gt 0 ]]; do
  case $1 in
  --binary) binary=$2 ;;
  --sbom) sbom=$2 ;;
  --output) output=$2 ;;
  --version) version=$2 ;;
  --source-dir) source_dir=$2 ;;
  --description) description=$2 ;;
  --architecture) architecture=$2 ;;
  --name) name=$2 ;;
  *) echo "oci-image.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
name=${name:-docker.io/library/heartbeat:$version}
# An image built before stays only if this one is built: a failed build leaves
# no archive, rather than one of another commit.
rm -f "$output"

stamp="$(dirname "$0")/../release-stamp.sh"
epoch=$("$stamp" "$source_dir" time)
revision=$("$stamp" "$source_dir" revision)
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layout="$work/layout"
image="$layout:heartbeat"

# The layer: the root folder, /heartbeat and the bill of materials where a
# Debian system keeps a package's documents (scanners find it by its name),
# owned by root, with fixed modes and times, in name order, as a plain ustar
# archive (no extended headers with access or change times).
mkdir "$work/rootfs"
chmod 0755 "$work/rootfs"
install -m 0755 "$binary" "$work/rootfs/heartbeat"
install -m 0755 -d "$work/rootfs/usr" "$work/rootfs/usr/share" "$work/rootfs/usr/share/doc" \
  "$work/rootfs/usr/share/doc/heartbeat"
install -m 0644 "$sbom" "$work/rootfs/usr/share/doc/heartbeat/sbom.cdx.json"
tar --create --file "$work/layer.tar" --directory "$work/rootfs" --format=ustar \
  --sort=name --numeric-owner --owner=0 --group=0 --mtime="@$epoch" .

umoci init --layout "$layout"
umoci new --image "$image"
umoci raw add-layer --image "$image" --history.created "$created" \
  --history.created_by "heartbeat $version" "$work/layer.tar"

labels=(
  org.opencontainers.image.title=heartbeat
  "org.opencontainers.image.description=$description"
  "org.opencontainers.image.version=$version"
  "org.opencontainers.image.revision=$revision"
  "org.opencontainers.image.created=$created"
  org.opencontainers.image.licenses=MIT
)
metadata=()
for label in "${labels[@]}"; do
  metadata+=(--config.label "$label" --manifest.annotation "$label")
done
umoci config --image "$image" --created "$created" --history.created "$created" \
  --os linux --architecture "$architecture" \
  --config.entrypoint /heartbeat \
  --config.user 65534:65534 \
  --config.stopsignal SIGTERM \
  "${metadata[@]}"
umoci gc --layout "$layout"
state_manifest_media_type "$layout"

write_docker_manifest "$layout" "$name"
write_named_archive "$layout" "$name" "$output" "$epoch"
