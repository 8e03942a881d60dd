#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sourced by oci-image.sh and oci-index.sh: the last step both take.
#
#   write_named_archive <layout> <name> <output.tar> <epoch>
#
# Names the layout's one top entry <name>, the name the archive is looked up
# by (e.g. oci-archive:heartbeat-oci.tar:docker.io/library/heartbeat:1.0.0),
# and writes the layout as a tar with fixed owners, modes, times and order, so
# that the same layout always gives the same bytes.
write_named_archive() {
  local layout=$1 name=$2 output=$3 epoch=$4
  local named
  named=$(jq --compact-output --arg name "$name" \
    '.manifests[0].annotations = {"org.opencontainers.image.ref.name": $name}' \
    "$layout/index.json")
  printf '%s\n' "$named" >"$layout/index.json"
  rm -f "$output"
  tar --create --file "$output" --directory "$layout" --format=ustar \
    --sort=name --numeric-owner --owner=0 --group=0 --mode=a=rX,u+w --mtime="@$epoch" \
    oci-layout index.json blobs
}
