#!/bin/sh
# SPDX-License-Identifier: MIT
# The release step: records the release a build made, and pins the documents
# to it.
#
#   release-record.sh <source-dir> <build-dir> <version>
#
# Writes <source-dir>/packaging/release.digests: the version, the commit the
# artifacts were built from (their revision label), then <build-dir>'s
# heartbeat-oci.digests as it is (the index's digest, then each platform's
# manifest's). Then every digest a tracked file pins (`…@sha256:<hex>`)
# becomes the index's, and every "Pin heartbeat <version>" this version. A
# commit of these changes alone builds the same release again
# (release-stamp.sh passes over it), and the step stages them for it.
set -eu
source_dir=$1 build_dir=$2 version=$3
record=packaging/release.digests
digests=$build_dir/heartbeat-oci.digests
refuse() {
  echo "release-record.sh: $*" >&2
  exit 1
}
trap 'rm -f "$source_dir/$record.partial"' EXIT

revision=$("$source_dir/packaging/release-stamp.sh" "$source_dir" revision)
if [ "$revision" = unknown ]; then
  refuse "$source_dir is not a git checkout, and a release names its commit"
fi
# A change in no commit would be in the build but not in the commit it names.
if ! git -C "$source_dir" diff --quiet -I '@sha256:[0-9a-f]{64}' HEAD -- . ":(exclude)$record"; then
  refuse "$source_dir has changes to commit first (then build and record again)"
fi
index=$(sed -n 's/^\(sha256:[0-9a-f]\{64\}\)  index$/\1/p' "$digests")
if [ -z "$index" ]; then
  refuse "no index digest in $digests"
fi

{
  echo "# The latest release, written by its release step (docs/release.md)"
  echo "version $version"
  echo "revision $revision"
  cat "$digests"
} >"$source_dir/$record.partial"
mv -f "$source_dir/$record.partial" "$source_dir/$record"

git -C "$source_dir" grep -l -z -E '@sha256:[0-9a-f]{64}' -- ":(exclude)$record" |
  (cd "$source_dir" && xargs -0 -r sed -i -E \
    -e "s/@sha256:[0-9a-f]{64}/@$index/g" \
    -e "s/Pin heartbeat [0-9]+\.[0-9]+\.[0-9]+ /Pin heartbeat $version /g")
# What this step changed, and nothing else, staged for its commit: the
# record and every file whose pins it rewrote, wherever they are.
git -C "$source_dir" add -- "$record"
git -C "$source_dir" grep -l -z -E '@sha256:[0-9a-f]{64}' -- ":(exclude)$record" |
  (cd "$source_dir" && xargs -0 -r git add --)
echo "release-record.sh: recorded heartbeat $version, $revision, index $index; staged for its commit:"
git -C "$source_dir" diff --cached --name-only
