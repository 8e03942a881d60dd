#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Joins single-platform images (each an oci-archive from oci-image.sh) into one
# image index, and writes it as an oci-archive.
#
#   oci-index.sh --output <file.tar> --version <version> --source-dir <dir>
#                [--name <reference>]          default docker.io/library/heartbeat:<version>
#                <archive> <os/architecture[/variant]> ...
#
# The platforms are listed in the index in the order given. Every image keeps
# its own manifest, byte for byte. The archive is reproducible like the single
# images: the same inputs and commit give the same bytes.
set -euo pipefail
# shellcheck source=oci-archive.sh
source "$(dirname "$0")/oci-archive.sh"

name=
platforms=()
while [[ $# -gt 0 ]]; do
  case $1 in
  --output) output=$2 ;;
  --version) version=$2 ;;
  --source-dir) source_dir=$2 ;;
  --name) name=$2 ;;
  --*) echo "oci-index.sh: unknown option $1" >&2; exit 2 ;;
  *) platforms+=("$1" "$2") ;;
  esac
  shift 2
done
name=${name:-docker.io/library/heartbeat:$version}
# A failed build leaves no index, rather than one of another commit.
rm -f "$output"
epoch=$("$(dirname "$0")/../release-stamp.sh" "$source_dir" time)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gathered="$work/gathered"
layout="$work/layout"

# Each image's blobs into one layout, and a descriptor of its manifest with
# the platform it runs on.
descriptors="$work/descriptors.jsonl"
: >"$descriptors"
for ((i = 0; i < ${#platforms[@]}; i += 2)); do
  archive=${platforms[i]}
  IFS=/ read -r os architecture variant <<<"${platforms[i + 1]}"
  # Each archive holds one image, so it needs no name here.
  skopeo copy --quiet "oci-archive:$archive" "oci:$gathered:image-$i"
  jq --compact-output --arg ref "image-$i" --arg os "$os" --arg architecture "$architecture" \
    --arg variant "$variant" '
    .manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $ref)
    | {mediaType, digest, size,
       platform: ({architecture: $architecture, os: $os}
                  + (if $variant == "" then {} else {variant: $variant} end))}' \
    "$gathered/index.json" >>"$descriptors"
done

# The index: the manifests in order, and the labels every image carries (the
# first image's annotations, which name no platform).
first_manifest=$(jq --raw-output '.digest | sub(":"; "/")' "$descriptors" | head -n 1)
jq --compact-output --slurp --slurpfile first "$gathered/blobs/$first_manifest" '
  {schemaVersion: 2, mediaType: "application/vnd.oci.image.index.v1+json",
   manifests: ., annotations: $first[0].annotations}' "$descriptors" >"$work/index"
index_digest=$(sha256sum "$work/index" | cut -d ' ' -f 1)
index_size=$(stat --format=%s "$work/index")
cp "$work/index" "$gathered/blobs/sha256/$index_digest"
jq --null-input --compact-output --arg digest "sha256:$index_digest" --argjson size "$index_size" '
  {schemaVersion: 2, manifests: [{mediaType: "application/vnd.oci.image.index.v1+json",
   digest: $digest, size: $size, annotations: {"org.opencontainers.image.ref.name": "index"}}]}' \
  >"$gathered/index.json"

# skopeo carries the index and everything it names into a clean layout, and
# checks on the way that every blob is there and matches its digest.
skopeo copy --quiet --all "oci:$gathered:index" "oci:$layout:index"
copied=$(jq --raw-output '.manifests[0].digest' "$layout/index.json")
if [[ $copied != "sha256:$index_digest" ]]; then
  echo "oci-index.sh: skopeo rewrote the index ($copied, not sha256:$index_digest)" >&2
  exit 1
fi

write_named_archive "$layout" "$name" "$output" "$epoch"
