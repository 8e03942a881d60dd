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
          umoci skopeo runc crun containerd podman docker.io catatonit fuse3 libfuse3-dev pkg-config nodejs)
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

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${packages[@]}"
# npm comes in Debian's npm package, or bundled in a nodejs package from
# outside Debian, which conflicts with Debian's npm: install it only where
# it is missing.
if [[ $tier != native ]] && ! command -v npm >/dev/null; then
  apt-get install -y npm
fi
