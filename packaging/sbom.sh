#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the software bill of materials of one release artifact (the Debian
# package or the image of one architecture) as CycloneDX 1.5 JSON: heartbeat
# (version, licence, the commit it is built from) and the musl it links
# statically (the version of Debian's musl-dev for that architecture).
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

jq --null-input --sort-keys --arg version "$version" --arg revision "$revision" \
  --arg created "$created" --arg architecture "$architecture" --arg musl "$musl" \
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
     description: "C standard library, linked statically into heartbeat",
     licenses: [{license: {id: "MIT"}}],
     purl: "pkg:deb/debian/musl@\($musl)?arch=\($architecture)"}],
   dependencies: [{ref: "heartbeat", dependsOn: ["musl"]}, {ref: "musl", dependsOn: []}]}' >"$output.partial"
mv -f "$output.partial" "$output"
