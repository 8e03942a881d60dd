#!/bin/sh
# SPDX-License-Identifier: MIT
# docs/testing.md's table of test files, made from each file's opening comment
# (its comment lines after the licence line), so that the two cannot differ.
#
#   testing-table.sh <source-dir>           rewrite the table in docs/testing.md
#   testing-table.sh <source-dir> --check   show the difference and fail where
#                                           the committed table is stale
set -eu
source_dir=$1
mode=${2:-}
doc=$source_dir/docs/testing.md
marker='<!-- Made by tests/testing-table.sh from each file'"'"'s opening comment. -->'
new=$(mktemp)
trap 'rm -f "$new"' EXIT

table() {
  echo '| File | What it checks |'
  echo '|---|---|'
  (cd "$source_dir/tests" && find . -name '*_test.cpp' | sed 's|^\./||' | LC_ALL=C sort) |
    while read -r file; do
      printf '| `%s` | ' "$file"
      # The comment lines after the first, up to the first line of code; an
      # empty comment line between paragraphs leaves two spaces, as in prose.
      awk 'NR == 1 { next }
           /^\/\// { sub(/^\/\/ ?/, ""); gsub(/\|/, "\\|"); text = text sep $0; sep = " "; next }
           { exit }
           END { print text " |" }' "$source_dir/tests/$file"
    done
}

# The document with the lines from the marker to the next blank line replaced.
if ! grep -qxF "$marker" "$doc"; then
  echo "testing-table.sh: docs/testing.md has no line \"$marker\" to put the table under" >&2
  exit 1
fi
generated=$(table)
table="$generated" awk -v marker="$marker" '
  $0 == marker { print; print ENVIRON["table"]; skipping = 1; next }
  skipping && $0 == "" { skipping = 0 }
  !skipping { print }' "$doc" >"$new"

if [ "$mode" = --check ]; then
  if ! diff -u "$doc" "$new"; then
    echo "docs/testing.md's table of test files differs from the files' opening comments;" \
         "run tests/testing-table.sh $source_dir to rewrite it" >&2
    exit 1
  fi
else
  cp "$new" "$doc"
fi
