#!/bin/sh
# SPDX-License-Identifier: MIT
# The throwaway key the release suite signs a release with, in a GnuPG home
# of its own, so that no key of the machine's or the user's takes part:
#
#   signing_key.sh make <dir> <user id>   <dir>/gnupg, the home with the key
#                                         (no passphrase), and <dir>/keyring.gpg,
#                                         its public key as gpgv reads it
#   signing_key.sh remove <dir>           stops the home's gpg-agent and
#                                         removes the home; the public keyring
#                                         stays beside the build it checks
set -eu
what=$1 dir=$2
home="$dir/gnupg"

stop_agent() {
  # gpgconf names the agent by its home; one that never started is no error.
  if [ -d "$home" ]; then gpgconf --homedir "$home" --kill all; fi
}

case $what in
make)
  stop_agent
  rm -rf "$dir"
  mkdir -p "$dir"
  mkdir -m 0700 "$home"
  gpg --homedir "$home" --batch --quiet --passphrase '' --quick-gen-key "$3" ed25519 sign never
  gpg --homedir "$home" --batch --export >"$dir/keyring.gpg"
  ;;
remove)
  stop_agent
  rm -rf "$home"
  ;;
*)
  echo "usage: signing_key.sh make <dir> <user id> | remove <dir>" >&2
  exit 2
  ;;
esac
