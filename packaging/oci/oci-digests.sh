#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the digests to pin the release's image by: the image index's, then
# each platform's manifest's, in the index's order, one per line as
#
#   sha256:<hex>  index
#   sha256:<hex>  linux/<architecture>[/<variant>]
#
#   oci-digests.sh <index archive> <output>
#
# A pod, `sandbox_image`, docker, podman and ctr pull <name>@<index digest>
# and each node takes its platform's manifest from it. The file is written
# beside <output> and renamed once whole; SHA256SUMS covers it.
set -euo pipefail
archive=$1 output=$2
trap 'rm -f "$output.partial"' EXIT

index=$(tar --extract --to-stdout --file "$archive" index.json |
  jq --raw-output '.manifests[0].digest')
blob=blobs/${index/://}
{
  printf '%s  index\n' "$index"
  tar --extract --to-stdout --file "$archive" "$blob" | jq --raw-output '
    .manifests[] | "\(.digest)  "
      + ([.platform.os, .platform.architecture, .platform.variant // empty] | join("/"))'
} >"$output.partial"
mv -f "$output.partial" "$output"
