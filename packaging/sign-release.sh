#!/bin/sh
# SPDX-License-Identifier: MIT
# Signs the release in <dir> with GnuPG, as runc, tini and catatonit sign
# theirs: beside each file that <dir>/SHA256SUMS names, <file>.asc, a detached
# ASCII-armoured signature; and SHA256SUMS.asc, the sums clear-signed.
# SHA256SUMS itself stays plain, so that `sha256sum -c SHA256SUMS` works as
# before and the signed release holds the same bytes as an unsigned one.
#
#   sign-release.sh <dir> <gpg> <key>   <key>: anything `gpg --local-user` takes
#   sign-release.sh <dir>               no key: the release is unsigned
#
# Either way the signatures from an earlier run go first: they were made over
# that run's files, and a signature left beside files it was not made over
# would be refused by every user who checks it, or worse, taken for this
# release's.
set -eu
cd "$1"
gpg=${2:-}
key=${3:-}

# SHA256SUMS lines are "<sum>  <name>"; the names are plain relative paths.
signed_files() {
  while read -r _ file; do printf '%s\n' "$file"; done <SHA256SUMS
  echo SHA256SUMS
}

signed_files | while read -r file; do rm -f -- "$file.asc" "$file.asc.partial"; done
if [ -z "$key" ]; then
  exit 0
fi

# Written beside the file and renamed when whole, so that an interrupted run
# leaves no truncated signature under the final name.
sign() {
  "$gpg" --batch --yes --local-user "$key" --armor --output "$2.asc.partial" "$1" -- "$2"
  mv -- "$2.asc.partial" "$2.asc"
}

signed_files | while read -r file; do
  if [ "$file" = SHA256SUMS ]; then
    sign --clearsign "$file"
  else
    sign --detach-sign "$file"
  fi
done
