#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sourced by oci-image.sh and oci-index.sh: the last steps they take.
#
#   write_docker_manifest <layout> <name>
#
# Docker's own archive layout beside the OCI one, for a layout that holds one
# image: manifest.json names the same config and layer blobs as the image's
# manifest, and <name> to tag the image with. `docker load` before Docker 25
# reads only manifest.json; the other loaders read index.json, and all of them
# pass over what they do not read, so one archive serves them all.
#
#   write_named_archive <layout> <name> <output.tar> <epoch>
#
# Names the layout's one top entry <name>, the name the archive is looked up
# by (e.g. oci-archive:heartbeat-oci.tar:docker.io/library/heartbeat:1.0.0),
# and writes the layout, with its manifest.json if it has one, as a tar with
# fixed owners, modes, times and order, so that the same layout always gives
# the same bytes. The tar is written beside <output.tar> and renamed to it
# once whole, so that a failed write leaves no archive that looks finished.
write_docker_manifest() {
  local layout=$1 name=$2
  local manifest
  manifest=$(jq --raw-output '.manifests[0].digest | sub(":"; "/")' "$layout/index.json")
  jq --compact-output --arg name "$name" '
    [{Config: ("blobs/" + (.config.digest | sub(":"; "/"))),
      RepoTags: [$name],
      Layers: [.layers[].digest | "blobs/" + sub(":"; "/")]}]' \
    "$layout/blobs/$manifest" >"$layout/manifest.json"
}

write_named_archive() {
  local layout=$1 name=$2 output=$3 epoch=$4
  local named
  named=$(jq --compact-output --arg name "$name" \
    '.manifests[0].annotations = {"org.opencontainers.image.ref.name": $name}' \
    "$layout/index.json")
  printf '%s\n' "$named" >"$layout/index.json"
  local members=(oci-layout index.json)
  if [[ -e $layout/manifest.json ]]; then members+=(manifest.json); fi
  if ! tar --create --file "$output.partial" --directory "$layout" --format=ustar \
    --sort=name --numeric-owner --owner=0 --group=0 --mode=a=rX,u+w --mtime="@$epoch" \
    "${members[@]}" blobs; then
    rm -f "$output.partial"
    return 1
  fi
  mv -f "$output.partial" "$output"
}
