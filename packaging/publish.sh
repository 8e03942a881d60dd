#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pushes a release's image to a registry: the image index and every
# platform's image, digests preserved, tagged <version>; then each platform's
# bill of materials beside its image, as an OCI artifact whose subject is that
# platform's manifest.
#
#   packaging/publish.sh [--plain-http] [--output <file>]
#                        [--sign-by <fingerprint> --lookaside <dir>]
#                        <release-dir> <registry>/<repository>
#
#   <release-dir>  a release build folder (cmake --workflow --preset release):
#                  heartbeat-oci.tar, heartbeat-oci.digests and SHA256SUMS
#   --plain-http   the registry speaks HTTP, not HTTPS (one on the machine's
#                  own loopback, say)
#   --output       where to write the pushed references (default
#                  <release-dir>/heartbeat-oci.pushed)
#   --sign-by      signs the index and each platform's manifest with that GPG
#                  key (GNUPGHOME's), as skopeo's simple signing does; the
#                  signatures go to the lookaside store folder --lookaside,
#                  to be served where users' registries.d points for this
#                  registry (podman and skopeo verify them under a
#                  policy.json `signedBy` rule)
#
# It pushes nothing unless the archive and the digests file match SHA256SUMS,
# the archive's index is the one the digests file names, lists exactly its
# platforms, and holds every blob of every platform's image. Once the registry
# serves the index and each manifest under the digests of the release, it
# prints and writes them, one per line:
#
#   <registry>/<repository>@sha256:<hex>  index
#   <registry>/<repository>@sha256:<hex>  linux/<architecture>[/<variant>]
#
# The bills of materials go by the registry's HTTP API (curl), with no
# credentials: a registry that asks for a token gets the image, and then
# curl's error on the refused artifact ends this. A registry without the referrers API
# finds them through the tag schema's fallback: an index of referrers at tag
# sha256-<hex of the subject's digest>.
set -euo pipefail

scheme=https
tls_verify=true
output=
sign_by=
lookaside=
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
  --plain-http) scheme=http tls_verify=false; shift ;;
  --output) output=$2; shift 2 ;;
  --sign-by) sign_by=$2; shift 2 ;;
  --lookaside) lookaside=$2; shift 2 ;;
  *) echo "publish.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ $# -ne 2 || $2 != */* || -n $sign_by$lookaside && (-z $sign_by || -z $lookaside) ]]; then
  echo "usage: publish.sh [--plain-http] [--output <file>] [--sign-by <fingerprint> --lookaside <dir>]" \
    "<release-dir> <registry>/<repository>" >&2
  exit 2
fi
release=$1 destination=$2
registry=${destination%%/*} repository=${destination#*/}
output=${output:-$release/heartbeat-oci.pushed}
archive=$release/heartbeat-oci.tar
digests=$release/heartbeat-oci.digests

for tool in skopeo jq curl tar sha256sum; do
  if ! command -v "$tool" >/dev/null; then
    echo "publish.sh needs $tool: apt-get install $tool" >&2
    exit 1
  fi
done

refuse() {
  echo "publish.sh: $*; nothing was pushed" >&2
  exit 1
}

# The archive and the digests file are the ones the release summed.
if [[ ! -e $release/SHA256SUMS ]]; then refuse "no SHA256SUMS in $release"; fi
sums=$(grep -E '  heartbeat-oci\.(tar|digests)$' "$release/SHA256SUMS" || true)
if [[ $(wc -l <<<"$sums") -ne 2 ]]; then
  refuse "SHA256SUMS in $release names no heartbeat-oci.tar and heartbeat-oci.digests"
fi
if ! (cd "$release" && sha256sum --check --strict --quiet <<<"$sums" >&2); then
  refuse "heartbeat-oci.tar or heartbeat-oci.digests does not match SHA256SUMS"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar --extract --file "$archive" --directory "$work"
blob() { printf '%s/blobs/%s' "$work" "${1/://}"; }

# Every blob the index reaches is there and is what its digest says.
check_blob() {
  local path
  path=$(blob "$1")
  if [[ ! -e $path ]] || [[ sha256:$(sha256sum <"$path" | cut -d ' ' -f 1) != "$1" ]]; then
    refuse "the archive lacks blob $1, or holds other bytes under its name"
  fi
}
index=$(jq --raw-output '.manifests[0].digest' "$work/index.json")
read -r pinned _ <"$digests"
if [[ $index != "$pinned" ]]; then
  refuse "the archive's index is $index, not the release's $pinned"
fi
check_blob "$index"
if [[ $(jq --raw-output '.mediaType' "$(blob "$index")") != application/vnd.oci.image.index.v1+json ]]; then
  refuse "the archive holds a single image, not the release's index"
fi
listed=$(jq --raw-output '.manifests[] | "\(.digest)  "
  + ([.platform.os, .platform.architecture, .platform.variant // empty] | join("/"))' \
  "$(blob "$index")")
if [[ $listed != "$(tail -n +2 "$digests")" ]]; then
  refuse "the index lists other platforms than the release's:
$listed"
fi
while read -r manifest _; do
  check_blob "$manifest"
  for part in $(jq --raw-output '.config.digest, .layers[].digest' "$(blob "$manifest")"); do
    check_blob "$part"
  done
done <<<"$listed"
version=$(jq --raw-output '.annotations["org.opencontainers.image.version"]' "$(blob "$index")")

# Signing writes the signatures where a registries.d of its own says.
signing=()
if [[ -n $sign_by ]]; then
  mkdir -p "$lookaside" "$work/registries.d"
  printf 'docker:\n  %s:\n    lookaside-staging: file://%s\n' "$destination" \
    "$(cd "$lookaside" && pwd)" >"$work/registries.d/heartbeat.yaml"
  signing=(--registries.d "$work/registries.d" --sign-by "$sign_by")
fi

# The image, byte for byte: skopeo fails rather than push another digest.
skopeo copy --quiet --all --preserve-digests --dest-tls-verify="$tls_verify" "${signing[@]}" \
  "oci-archive:$archive" "docker://$destination:$version"

api=$scheme://$registry/v2/$repository
served() {
  curl --fail --silent --show-error --header "Accept: $2" "$api/manifests/$1" | sha256sum |
    cut -d ' ' -f 1
}
if [[ sha256:$(served "$index" application/vnd.oci.image.index.v1+json) != "$index" ]]; then
  echo "publish.sh: the registry serves other bytes at $index" >&2
  exit 1
fi
while read -r manifest _; do
  if [[ sha256:$(served "$manifest" application/vnd.oci.image.manifest.v1+json) != "$manifest" ]]; then
    echo "publish.sh: the registry serves other bytes at $manifest" >&2
    exit 1
  fi
done <<<"$listed"

# One blob, uploaded in a single request unless the registry has it already.
push_blob() {
  local file=$1 digest=$2 location
  if curl --fail --silent --head "$api/blobs/$digest" >/dev/null; then return; fi
  location=$(curl --fail --silent --show-error --request POST --output /dev/null \
    --write-out '%header{location}' "$api/blobs/uploads/")
  if [[ $location != http* ]]; then location=$scheme://$registry$location; fi
  if [[ $location == *\?* ]]; then location+="&digest=$digest"; else location+="?digest=$digest"; fi
  curl --fail --silent --show-error --request PUT --output /dev/null \
    --header 'Content-Type: application/octet-stream' --data-binary "@$file" "$location"
}

# PUTs a manifest (by digest or tag); prints the response's headers.
push_manifest() {
  local file=$1 reference=$2 media_type=$3
  curl --fail --silent --show-error --request PUT --output /dev/null --dump-header - \
    --header "Content-Type: $media_type" --data-binary "@$file" "$api/manifests/$reference"
}

digest_of() { printf 'sha256:%s' "$(sha256sum <"$1" | cut -d ' ' -f 1)"; }

# The bill of materials of each platform's image, as the image holds it.
attach_sbom() {
  local manifest=$1 layer sbom artifact artifact_digest referrers headers
  layer=$(jq --raw-output '.layers[0].digest' "$(blob "$manifest")")
  sbom=$work/sbom.cdx.json artifact=$work/artifact.json referrers=$work/referrers.json
  tar --extract --gzip --to-stdout --file "$(blob "$layer")" \
    ./usr/share/doc/heartbeat/sbom.cdx.json >"$sbom"
  printf '{}' >"$work/empty"
  push_blob "$work/empty" "$(digest_of "$work/empty")"
  push_blob "$sbom" "$(digest_of "$sbom")"
  jq --null-input --compact-output --join-output \
    --arg subject "$manifest" --argjson subject_size "$(stat --format=%s "$(blob "$manifest")")" \
    --arg sbom "$(digest_of "$sbom")" --argjson sbom_size "$(stat --format=%s "$sbom")" \
    --arg empty "$(digest_of "$work/empty")" --slurpfile image "$(blob "$manifest")" '
    {schemaVersion: 2, mediaType: "application/vnd.oci.image.manifest.v1+json",
     artifactType: "application/vnd.cyclonedx+json",
     config: {mediaType: "application/vnd.oci.empty.v1+json", digest: $empty, size: 2},
     layers: [{mediaType: "application/vnd.cyclonedx+json", digest: $sbom, size: $sbom_size,
               annotations: {"org.opencontainers.image.title": "sbom.cdx.json"}}],
     subject: {mediaType: "application/vnd.oci.image.manifest.v1+json", digest: $subject,
               size: $subject_size},
     annotations: {"org.opencontainers.image.created":
                   $image[0].annotations["org.opencontainers.image.created"]}}' >"$artifact"
  artifact_digest=$(digest_of "$artifact")
  headers=$(push_manifest "$artifact" "$artifact_digest" application/vnd.oci.image.manifest.v1+json)
  # A registry with the referrers API says so; any other finds the artifact
  # through the fallback tag, which keeps the referrers already there.
  if grep -qi "^oci-subject: $manifest" <<<"$headers"; then return; fi
  local tag=${manifest/:/-}
  if ! curl --fail --silent --header 'Accept: application/vnd.oci.image.index.v1+json' \
    "$api/manifests/$tag" >"$referrers"; then
    printf '{"manifests":[]}' >"$referrers"
  fi
  jq --compact-output --join-output --arg digest "$artifact_digest" \
    --argjson size "$(stat --format=%s "$artifact")" '
    {schemaVersion: 2, mediaType: "application/vnd.oci.image.index.v1+json",
     manifests: ([.manifests[] | select(.digest != $digest)]
                  + [{mediaType: "application/vnd.oci.image.manifest.v1+json", digest: $digest,
                      size: $size, artifactType: "application/vnd.cyclonedx+json"}])}' \
    "$referrers" >"$referrers.new"
  push_manifest "$referrers.new" "$tag" application/vnd.oci.image.index.v1+json >/dev/null
}
while read -r manifest _; do attach_sbom "$manifest"; done <<<"$listed"

trap 'rm -rf "$work" "$output.partial"' EXIT
sed "s|^|$destination@|" "$digests" >"$output.partial"
mv -f "$output.partial" "$output"
cat "$output"
