#!/bin/sh
# SPDX-License-Identifier: MIT
# The throwaway key the release suite signs a release with, in a GnuPG home
# of its own, so that no key of the machine's or the user's takes part:
#
#   signing_key.sh make <dir> <home> <user id>
#       <home>, the GnuPG home with the key (no passphrase), and
#       <dir>/keyring.gpg, its public key as gpgv reads it
#   signing_key.sh remove <dir> <home>
#       stops the home's gpg-agent and removes the home; the public keyring
#       stays beside the build it checks
#
# Where /run/user/<uid> is missing (root on a build agent), gpg-agent puts
# its sockets in the home, and a socket's path holds at most 107 bytes: the
# home is a short folder of its own, never one inside a build folder, whose
# path may be long.
set -eu
what=$1 dir=$2 home=$3

stop_agent() {
  # gpgconf names the agent by its home; one that never started is no error.
  if [ -d "$home" ]; then gpgconf --homedir "$home" --kill all; fi
}

case $what in
make)
  stop_agent
  rm -rf "$dir"
  mkdir -p "$dir"
  rm -rf "$home"
  mkdir -m 0700 "$home"
  gpg --homedir "$home" --batch --quiet --passphrase '' --quick-gen-key "$4" ed25519 sign never
  gpg --homedir "$home" --batch --export >"$dir/keyring.gpg"
  ;;
remove)
  stop_agent
  rm -rf "$home"
  ;;
*)
  echo "usage: signing_key.sh make <dir> <home> <user id> | remove <dir> <home>" >&2
  exit 2
  ;;
esac
