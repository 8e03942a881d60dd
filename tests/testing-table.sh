#!/bin/sh
# SPDX-License-Identifier: MIT
# The tables the documents make from the sources, so that the two cannot
# differ: docs/testing.md's table of test files and its table of src/, each
# file's opening comment (its comment lines after the licence line), and
# docs/release.md's table of what runs under emulation, from the suites'
# calls in tests/CMakeLists.txt and the reasons their cases give for staying
# native.
#
#   testing-table.sh <source-dir>           rewrite the tables
#   testing-table.sh <source-dir> --check   show the difference and fail where
#                                           a committed table is stale
set -eu
source_dir=$1
mode=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stale=0

# The comment lines of a file after its first, up to the first line of code,
# as one line of a table's cell: `//` lines, or a `/* ... */` block. An empty
# comment line between paragraphs leaves two spaces, as in prose.
opening_comment() {
  awk 'NR == 1 { next }
       block || /^\/\*/ {
         block = 1; line = $0
         ended = sub(/[ \t]*\*\/[ \t]*$/, "", line)
         sub(/^(\/\*|[ \t]*\*)[ \t]?/, "", line)
         gsub(/\|/, "\\|", line); text = text sep line; sep = " "
         if (ended) exit
         next
       }
       /^\/\// { sub(/^\/\/ ?/, ""); gsub(/\|/, "\\|"); text = text sep $0; sep = " "; next }
       { exit }
       END { print text }' "$1"
}

test_table() {
  echo '| File | What it checks |'
  echo '|---|---|'
  (cd "$source_dir/tests" && find . -name '*_test.cpp' | sed 's|^\./||' | LC_ALL=C sort) |
    while read -r file; do
      printf '| `%s` | %s |\n' "$file" "$(opening_comment "$source_dir/tests/$file")"
    done
}

# One row for each source file, and for each header that has no source file
# of its own; a header beside its source file says what the source file says.
src_table() {
  echo '| File | What is there |'
  echo '|---|---|'
  (cd "$source_dir" && find src -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.hpp' -o -name '*.h' \) |
     LC_ALL=C sort) |
    while read -r file; do
      case $file in
        *.hpp | *.h)
          stem=${file%.*}
          if [ -e "$source_dir/$stem.cpp" ] || [ -e "$source_dir/$stem.c" ]; then continue; fi
          ;;
      esac
      text=$(opening_comment "$source_dir/$file")
      if [ -z "$text" ]; then
        echo "testing-table.sh: $file opens with no comment after its licence line to say what is there" >&2
        return 1
      fi
      printf '| `%s` | %s |\n' "$file" "$text"
    done
}

# Each string a file gives as the reason a case stays native, "native only:
# ..." (its adjacent literals joined), after the case or fixture it is in, or
# the row of a table of cases (its .name), if any.
native_only_reasons() {
  awk 'function literals(s,   out) {
         out = ""
         while (match(s, /"([^"\\]|\\.)*"/)) {
           out = out substr(s, RSTART + 1, RLENGTH - 2)
           s = substr(s, RSTART + RLENGTH)
         }
         gsub(/\\"/, "\"", out)
         return out
       }
       function emit() {
         sub(/^native only: /, "", text)
         gsub(/\|/, "\\|", text)
         label = name != "" ? name : row
         print (label == "" ? "" : "`" label "`: ") text
         collecting = 0
       }
       collecting && /^[ \t]*"/ {
         text = text literals($0)
         if ($0 !~ /"[ \t]*$/) emit()
         next
       }
       collecting { emit() }
       /^TEST(_P|_F)?\(/ {
         name = $0
         sub(/^TEST(_P|_F)?\([ \t]*/, "", name)
         sub(/[ \t]*\).*/, "", name)
         sub(/[ \t]*,[ \t]*/, ".", name)
       }
       /^class [A-Za-z0-9_]+/ { name = $2 }
       /^}/ { name = ""; row = "" }
       match($0, /\.name = "[^"]*"/) { row = substr($0, RSTART + 9, RLENGTH - 10) }
       index($0, "\"native only: ") {
         text = literals(substr($0, index($0, "\"native only: ")))
         collecting = 1
         if ($0 !~ /"[ \t]*$/) emit()
       }
       END { if (collecting) emit() }' "$1" | awk '!seen[$0]++'
}

# The behaviour suites and the EMULATED ones, as tests/CMakeLists.txt adds
# them: "<name> <tier> <emulated: yes|no> <reason for staying native>".
suites() {
  awk '/^[ \t]*heartbeat_test\(/ {
         line = $0
         reason = ""
         if (index(line, "#")) {
           reason = substr(line, index(line, "#") + 1)
           line = substr(line, 1, index(line, "#") - 1)
           sub(/^[ \t]*native only:[ \t]*/, "", reason)
         }
         sub(/^[ \t]*heartbeat_test\([ \t]*/, "", line)
         sub(/\).*/, "", line)
         n = split(line, words, /[ \t]+/)
         tier = "behaviour"; emulated = "no"
         for (i = 2; i <= n; ++i) {
           if (words[i] == "TIER") tier = words[i + 1]
           if (words[i] == "EMULATED") emulated = "yes"
         }
         if (tier == "behaviour" || emulated == "yes") print words[1], tier, emulated, reason
       }' "$source_dir/tests/CMakeLists.txt"
}

emulation_table() {
  echo '| Suite | Under emulation | What stays native, and why |'
  echo '|---|---|---|'
  suites | while read -r name tier emulated reason; do
    file=$tier/${name}_test.cpp
    if [ "$emulated" = no ]; then
      if [ -z "$reason" ]; then
        echo "testing-table.sh: tests/CMakeLists.txt adds $name neither EMULATED nor with a" \
             "comment \"# native only: <why>\" after its heartbeat_test() call" >&2
        return 1
      fi
      printf '| `%s` | no | all of it: %s |\n' "$file" "$reason"
      continue
    fi
    native_only_reasons "$source_dir/tests/$file" >"$scratch/reasons"
    if [ ! -s "$scratch/reasons" ]; then echo nothing >"$scratch/reasons"; fi
    first=yes
    while IFS= read -r line; do
      if [ "$first" = yes ]; then
        printf '| `%s` | yes | %s |\n' "$file" "$line"
        first=no
      else
        printf '| | | %s |\n' "$line"
      fi
    done <"$scratch/reasons"
  done
  # Reasons the test support gives for the suites that use it.
  (cd "$source_dir/tests" && find support -type f | LC_ALL=C sort) | while read -r file; do
    native_only_reasons "$source_dir/tests/$file" | while IFS= read -r line; do
      printf '| `%s` | in the suites that use it | %s |\n' "$file" "$line"
    done
  done
}

# Writes <document> with the lines from <marker> to the next blank line
# replaced by the marker and the output of <table>, or, with --check, shows
# the difference and notes the document as stale.
put_table() {
  doc=$source_dir/$1
  marker='<!-- Made by tests/testing-table.sh from '$2'. -->'
  if ! grep -qxF "$marker" "$doc"; then
    echo "testing-table.sh: $1 has no line \"$marker\" to put the table under" >&2
    exit 1
  fi
  "$3" >"$scratch/table"
  table="$(cat "$scratch/table")" awk -v marker="$marker" '
    $0 == marker { print; print ENVIRON["table"]; skipping = 1; next }
    skipping && $0 == "" { skipping = 0 }
    !skipping { print }' "$doc" >"$scratch/new"
  if [ "$mode" = --check ]; then
    if ! diff -u "$doc" "$scratch/new"; then
      echo "$1's table made from $2 differs from them;" \
           "run tests/testing-table.sh $source_dir to rewrite it" >&2
      stale=1
    fi
  else
    cp "$scratch/new" "$doc"
  fi
}

put_table docs/testing.md "each file's opening comment" test_table
put_table docs/testing.md "each src/ file's opening comment" src_table
put_table docs/release.md "the suites' calls in tests/CMakeLists.txt and their cases' reasons" emulation_table
exit "$stale"
