#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, on Debian 12 as root, what a tier of the test suite needs. Each
# tier includes the ones before it:
#
#   native    build the program and run its behaviour tests
#   shipping  also the .deb, the image, the engines that run it, the seccomp
#             profile and SBOM checks, the stalled-file tests and the lints
#   release   also every other architecture's toolchain and its emulator,
#             and GnuPG, which signs the release suite's second build
#
# Usage: tests/install-deps.sh [native|shipping|release]   (default: release)
set -euo pipefail
tier=${1:-release}

native=(cmake make g++ musl-tools libgtest-dev libgmock-dev strace util-linux binutils)
shipping=(clang-format clang-tidy groff-base mandoc jq git systemd lintian strip-nondeterminism
          umoci skopeo runc crun containerd podman docker.io docker-compose catatonit fuse3 libfuse3-dev pkg-config nodejs
          docker-registry curl gnupg golang-github-opencontainers-image-spec-dev)
release=(clang lld qemu-user-static gnupg gpgv)

# The release's architectures are the release preset's list; each one's
# toolchain file names the GNU cross compilers it needs, if any.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
platforms=$(sed -n 's/^ *"HEARTBEAT_PLATFORMS": "\(.*\)",\{0,1\}$/\1/p' "$source_dir/CMakePresets.json")
foreign_architectures=()
for arch in ${platforms//;/ }; do
  if [[ $arch == "$(dpkg --print-architecture)" ]]; then continue; fi
  foreign_architectures+=("$arch")
  prefix=$(sed -n 's/^set(HEARTBEAT_GNU_PREFIX \(.*\)-)$/\1/p' "$source_dir/cmake/toolchains/$arch.cmake")
  if [[ -n $prefix ]]; then release+=("g++-$prefix"); fi
done

packages=("${native[@]}")
case $tier in
native) ;;
shipping) packages+=("${shipping[@]}") ;;
release)
  packages+=("${shipping[@]}" "${release[@]}")
  for arch in "${foreign_architectures[@]}"; do
    dpkg --add-architecture "$arch"
    packages+=("musl-dev:$arch")
  done
  ;;
*)
  echo "usage: $0 [native|shipping|release]" >&2
  exit 2
  ;;
esac

# docker-registry's package starts a registry on port 5000 of every interface
# and enables it at boot. The suite starts the binary itself, on 127.0.0.1 and
# a port of its own: the service is kept from starting while the package is
# installed (where no policy of the machine's own decides that already), then
# stopped, disabled and masked.
keep_registry_service_down() {
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    # shellcheck disable=SC2016 # $1 is the policy script's own argument
    printf '#!/bin/sh\ncase "$1" in docker-registry*) exit 101 ;; esac\nexit 0\n' \
      >/usr/sbin/policy-rc.d
    chmod 0755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
}
stop_registry_service() {
  if [[ ! -e /lib/systemd/system/docker-registry.service ]]; then return; fi
  if [[ -d /run/systemd/system ]]; then systemctl stop docker-registry.service || true; fi
  # Without systemd as init, the package's init script is what ran it.
  if [[ -x /etc/init.d/docker-registry ]]; then
    /etc/init.d/docker-registry stop >/dev/null 2>&1 || true
    update-rc.d docker-registry disable >/dev/null
  fi
  systemctl disable docker-registry.service 2>/dev/null || true
  systemctl mask docker-registry.service
}

export DEBIAN_FRONTEND=noninteractive
apt-get update
if [[ $tier != native ]]; then keep_registry_service_down; fi
apt-get install -y "${packages[@]}"
if [[ $tier != native ]]; then stop_registry_service; fi
# npm comes in Debian's npm package, or bundled in a nodejs package from
# outside Debian, which conflicts with Debian's npm: install it only where
# it is missing.
if [[ $tier != native ]] && ! command -v npm >/dev/null; then
  apt-get install -y npm
fi
