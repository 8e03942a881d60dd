#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the whole release again from the same source (every architecture's
# binary and package, and the image index), in a second build folder and under
# umask 077, the way a user would:
#
#   rebuild_release_under_umask_077.sh <cmake> <generator> <source-dir> <build-dir> [-D...]
set -eu
cmake=$1 generator=$2 source_dir=$3 build_dir=$4
shift 4
umask 077
rm -rf "$build_dir"
"$cmake" -S "$source_dir" -B "$build_dir" -G "$generator" \
  -DHEARTBEAT_BUILD_TESTS=OFF -DHEARTBEAT_BUILD_BENCH=OFF "$@" >/dev/null
"$cmake" --build "$build_dir" >/dev/null
