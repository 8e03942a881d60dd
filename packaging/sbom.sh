#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the software bill of materials of one release artifact (the Debian
# package or the image of one architecture) as CycloneDX 1.5 JSON: heartbeat
# (version, licence, the commit it is built from) and the musl it links
# statically (the version of Debian's musl-dev for that architecture, or,
# where Debian publishes none, the source package it was built from here).
#
#   sbom.sh <source-dir> <version> <debian-architecture> <output.cdx.json> <description>
#
# Reproducible like the artifacts: the same commit and musl give the same
# bytes. Its time is what release-stamp.sh gives, and it has no serial
# number (optional, and random by nature).
set -eu
source_dir=$1
version=$2
architecture=$3
output=$4
description=$5
# Written beside the output and renamed once whole.
trap 'rm -f "$output.partial"' EXIT

stamp="$(dirname "$0")/release-stamp.sh"
epoch=$("$stamp" "$source_dir" time)
revision=$("$stamp" "$source_dir" revision)
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
if ! musl=$(dpkg-query --show --showformat='${Version}' "musl-dev:$architecture"); then
  echo "sbom.sh: musl-dev:$architecture is not installed; it is what the binary links" >&2
  exit 1
fi


# Whether apt knows an archive that publishes this version of the package.
published() {
  apt-cache madison "$1" | awk -F'|' -v v="$2" '{ gsub(/ /, "", $2) } $2 == v { found = 1 } END { exit !found }'
}
# A musl-dev that no archive publishes was built here from Debian's source
# package (tests/install-deps.sh): its purl names that source package, not a
# binary package Debian never published. Without apt's package lists every
# architecture would look built here, so that stops the build instead.
own=$(dpkg --print-architecture)
if ! published "musl-dev:$own" "$(dpkg-query --show --showformat='${Version}' "musl-dev:$own")"; then
  echo "sbom.sh: apt knows no archive of musl-dev:$own; run apt-get update" >&2
  exit 1
fi
if published "musl-dev:$architecture" "$musl"; then
  musl_purl="pkg:deb/debian/musl@$musl?arch=$architecture"
  musl_description="C standard library, linked statically into heartbeat"
else
  musl_purl="pkg:deb/debian/musl@$musl?arch=source"
  musl_description="C standard library, linked statically into heartbeat; built for $architecture from Debian's source package musl $musl by the builder of this release, as Debian publishes no musl-dev:$architecture"
fi

jq --null-input --sort-keys --arg version "$version" --arg revision "$revision" \
  --arg created "$created" --arg architecture "$architecture" --arg musl "$musl" \
  --arg musl_purl "$musl_purl" --arg musl_description "$musl_description" \
  --arg description "$description" '
  {bomFormat: "CycloneDX", specVersion: "1.5", version: 1,
   metadata: {
     timestamp: $created,
     component: {
       type: "application", "bom-ref": "heartbeat", name: "heartbeat", version: $version,
       description: $description,
       licenses: [{license: {id: "MIT"}}],
       purl: "pkg:generic/heartbeat@\($version)?arch=\($architecture)",
       pedigree: {commits: [{uid: $revision}]}}},
   components: [{
     type: "library", "bom-ref": "musl", name: "musl", version: $musl,
     description: $musl_description,
     licenses: [{license: {id: "MIT"}}],
     purl: $musl_purl}],
   dependencies: [{ref: "heartbeat", dependsOn: ["musl"]}, {ref: "musl", dependsOn: []}]}' >"$output.partial"
mv -f "$output.partial" "$output"
