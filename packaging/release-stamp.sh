#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints one fact about the source a release artifact is built from:
#
#   release-stamp.sh <source-dir> time       seconds since the epoch
#   release-stamp.sh <source-dir> revision   the commit, or "unknown"
#
# The time is SOURCE_DATE_EPOCH when it is set, otherwise the time of the last
# commit, otherwise (a source tree without git, such as a release tarball) the
# date of the newest entry in packaging/deb/changelog, as Debian's tools take it.
# Every time inside the package and the image comes from here, read when the
# artifact is built, so that the same commit gives the same bytes.
#
# The commit is the newest one that changed more than the image digests the
# documents pin (`…@sha256:<hex>`) and the record of the release
# (packaging/release.digests): the digest of an image that names its commit
# can only be written down in a later commit, the release step's, and that
# commit must build the same image again for the record to hold.
set -eu
source_dir=$1
what=$2

# Only the tree's own repository counts: a tarball unpacked inside some other
# checkout must not take that checkout's commit.
in_git() {
  [ -e "$1/.git" ]
}

# The trailer line of the newest entry: " -- Name <address>  <RFC 5322 date>".
changelog_time() {
  date=$(sed -n 's/^ -- .*>  //p' "$1" | head -n 1)
  if [ -z "$date" ] || ! date -u -d "$date" +%s; then
    echo "release-stamp.sh: no commit and no changelog date in $1; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
}

# The newest commit that changed more than pinned digests and the release's
# record; a commit whose parent is not at hand (the first, or the edge of a
# shallow clone) counts.
source_commit() {
  for commit in $(git -C "$1" rev-list --first-parent --max-count=100 HEAD); do
    if ! git -C "$1" rev-parse --quiet --verify "$commit^" >/dev/null ||
      ! git -C "$1" diff --quiet -I '@sha256:[0-9a-f]{64}' "$commit^" "$commit" -- . \
        ':(exclude)packaging/release.digests'; then
      echo "$commit"
      return
    fi
  done
  git -C "$1" rev-parse HEAD
}

case $what in
time)
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif ! in_git "$source_dir" || ! git -C "$source_dir" log -1 --format=%ct "$(source_commit "$source_dir")"; then
    changelog_time "$source_dir/packaging/deb/changelog"
  fi
  ;;
revision)
  # A source tree outside git has no commit to name; the label says so.
  if in_git "$source_dir"; then source_commit "$source_dir"; else echo unknown; fi
  ;;
*)
  echo "usage: release-stamp.sh <source-dir> time|revision" >&2
  exit 2
  ;;
esac
