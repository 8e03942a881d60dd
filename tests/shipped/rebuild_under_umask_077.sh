#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the binary, the Debian package and the OCI image again from the same
# source, in a second build folder and under umask 077, the way a user would:
#
#   rebuild_under_umask_077.sh <cmake> <cpack> <generator> <source-dir> <build-dir> [-D...]
set -eu
cmake=$1 cpack=$2 generator=$3 source_dir=$4 build_dir=$5
shift 5
umask 077
rm -rf "$build_dir"
"$cmake" -S "$source_dir" -B "$build_dir" -G "$generator" \
  -DHEARTBEAT_BUILD_TESTS=OFF -DHEARTBEAT_BUILD_BENCH=OFF "$@" >/dev/null
"$cmake" --build "$build_dir" --target heartbeat oci-image >/dev/null
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$build_dir/packages" >/dev/null
