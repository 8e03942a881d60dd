#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints one fact about the source a release artifact is built from:
#
#   release-stamp.sh <source-dir> time       seconds since the epoch
#   release-stamp.sh <source-dir> revision   the commit, or "unknown"
#
# The time is SOURCE_DATE_EPOCH when it is set, otherwise the time of the last
# commit. Every time inside the package and the image comes from here, read
# when the artifact is built, so that the same commit gives the same bytes.
set -eu
source_dir=$1
what=$2

case $what in
time)
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif ! git -C "$source_dir" log -1 --format=%ct; then
    echo "release-stamp.sh: no commit time for $source_dir (see above); set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
  ;;
revision)
  # A source tree outside git has no commit to name; the label says so.
  git -C "$source_dir" rev-parse HEAD 2>/dev/null || echo unknown
  ;;
*)
  echo "usage: release-stamp.sh <source-dir> time|revision" >&2
  exit 2
  ;;
esac
