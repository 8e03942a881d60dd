#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes <dir>/SHA256SUMS: the sums of the given files, named relative to
# <dir> and in name order, so that the same artifacts give the same bytes and
# `sha256sum -c SHA256SUMS` in <dir> checks them.
#
#   sha256sums.sh <dir> <file relative to dir>...
set -eu
cd "$1"
shift
trap 'rm -f SHA256SUMS.partial' EXIT
printf '%s\n' "$@" | LC_ALL=C sort | while read -r file; do
  sha256sum -- "$file"
done >SHA256SUMS.partial
mv SHA256SUMS.partial SHA256SUMS
