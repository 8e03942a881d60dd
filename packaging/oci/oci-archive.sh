#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sourced by oci-image.sh and oci-index.sh: the last steps they take.
#
#   state_manifest_media_type <layout>
#
# umoci writes the image's manifest without a top-level mediaType. Without it
# the same bytes could be read as a manifest or as an index (CVE-2021-41190),
# so the manifest is rewritten with it, stored under its new digest, and the
# layout's index.json points to that one.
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
state_manifest_media_type() {
  local layout=$1
  local old new digest size
  old=$(jq --raw-output '.manifests[0].digest | sub(":"; "/")' "$layout/index.json")
  new="$layout/blobs/manifest.partial"
  jq --compact-output --join-output \
    '{schemaVersion, mediaType: "application/vnd.oci.image.manifest.v1+json"} + del(.mediaType)' \
    "$layout/blobs/$old" >"$new"
  digest=$(sha256sum "$new" | cut -d ' ' -f 1)
  size=$(stat --format=%s "$new")
  mv -f "$new" "$layout/blobs/sha256/$digest"
  if [[ sha256/$digest != "$old" ]]; then rm -f "$layout/blobs/$old"; fi
  jq --compact-output --arg digest "sha256:$digest" --argjson size "$size" \
    '.manifests[0] += {digest: $digest, size: $size}' "$layout/index.json" >"$layout/index.partial"
  mv -f "$layout/index.partial" "$layout/index.json"
}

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
  # The layout's index.json is an image index too, and says so.
  named=$(jq --compact-output --arg name "$name" \
    '{schemaVersion, mediaType: "application/vnd.oci.image.index.v1+json"} + del(.mediaType)
     | .manifests[0].annotations = {"org.opencontainers.image.ref.name": $name}' \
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
