#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the binary, the Debian package and the OCI image from a copy of the
# source tree without git's data, as a distribution builds from a release
# tarball, and with no SOURCE_DATE_EPOCH:
#
#   build_without_git.sh <cmake> <cpack> <generator> <source-dir> <dir> [-D...]
#
# The copy, <dir>/source, holds the files git tracks or would track, as they
# are in the working tree: the same tree the rest of the suite builds,
# uncommitted changes included, without build folders or other ignored files.
# It is built in <dir>/build.
set -euo pipefail
cmake=$1 cpack=$2 generator=$3 source_dir=$4 dir=$5
shift 5
unset SOURCE_DATE_EPOCH
rm -rf "$dir"
mkdir -p "$dir/source"
# Files deleted from the working tree but not yet from git are left out.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && while IFS= read -r -d '' file; do
    if [[ -e $file || -L $file ]]; then printf '%s\0' "$file"; fi
  done) |
  tar --create --directory "$source_dir" --null --files-from=- | tar --extract --directory "$dir/source"
"$cmake" -S "$dir/source" -B "$dir/build" -G "$generator" \
  -DHEARTBEAT_BUILD_TESTS=OFF -DHEARTBEAT_BUILD_BENCH=OFF "$@" >/dev/null
"$cmake" --build "$dir/build" --target heartbeat oci-image >/dev/null
"$cpack" --config "$dir/build/CPackConfig.cmake" -G DEB -B "$dir/build/packages" >/dev/null
