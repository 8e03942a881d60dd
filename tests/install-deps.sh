#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, on Debian 12 as root, what a tier of the test suite needs. Each
# tier includes the ones before it:
#
#   native    build the program and run its behaviour tests
#   shipping  also the .deb, the image, the engines that run it, the seccomp
#             profile and SBOM checks, the stalled-file tests and the lints
#   release   also every other architecture's toolchain, its musl and its
#             emulator, and GnuPG, which signs the release suite's second
#             build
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

# Whether Debian's archive (as this machine's apt sources reach it) publishes
# the package: apt-cache madison lists archive versions only, never the one
# dpkg has installed from a file.
published() { [[ -n $(apt-cache madison "$1") ]]; }

# Each foreign architecture's musl: Debian's musl-dev:<arch> where the archive
# has it, else built here from Debian's own source package musl (riscv64 on
# Debian 12, which is not one of its release architectures).
musl_built_here=()
choose_musl_packages() {
  for arch in "${foreign_architectures[@]}"; do
    if published "musl-dev:$arch"; then
      packages+=("musl-dev:$arch")
    else
      musl_built_here+=("$arch")
    fi
  done
  if ((${#musl_built_here[@]} > 0)); then packages+=(dpkg-dev debhelper); fi
}

# Builds musl-dev:<arch> from the source package of the machine's own
# musl-dev, at the same version: Multi-Arch: same requires every
# architecture's copy to be one version, and the release is then linked
# against one musl everywhere. The source comes through a deb-src entry in a
# private apt configuration, from the archive the machine's musl-dev came
# from; apt checks the archive's signature and every file's checksum. The
# machine's own apt sources are left as they are.
build_musl_from_source() (
  arch=$1
  own=$(dpkg --print-architecture)
  version=$(dpkg-query --show --showformat='${Version}' "musl-dev:$own")
  if [[ $(dpkg-query --show --showformat='${db:Status-Status} ${Version}' "musl-dev:$arch" 2>/dev/null) == "installed $version" ]]; then
    echo "musl-dev:$arch $version, built from Debian's source package, is installed"
    return
  fi
  # "<uri> <suite>/<component> <arch> Packages" of the archive that has it.
  if ! read -r uri suite_component _ < <(apt-cache madison "musl-dev:$own" |
    awk -F'|' -v v="$version" '{ gsub(/ /, "", $2) } $2 == v { print $3; exit }'); then
    echo "install-deps.sh: no archive apt knows has musl-dev $version, whose source package would build musl-dev:$arch" >&2
    exit 1
  fi
  suite=${suite_component%%/*}
  component=${suite_component#*/}
  work=$(mktemp -d /var/tmp/heartbeat-musl-"$arch".XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # apt fetches as its own unprivileged user, which must reach the folder.
  chmod 0755 "$work"
  mkdir -p "$work/lists/partial" "$work/source"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "deb-src [signed-by=$keyring] $uri $suite $component" >"$work/sources.list"
  private=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
           -o "Dir::State::Lists=$work/lists" -o APT::Update::Error-Mode=any)
  if ! apt-get "${private[@]}" -qq update >"$work/apt.log" 2>&1 ||
     ! (cd "$work/source" && apt-get "${private[@]}" -qq source --only-source "musl=$version") \
       >>"$work/apt.log" 2>&1; then
    echo "install-deps.sh: cannot fetch Debian's source package musl $version (deb-src $uri $suite $component) to build musl-dev:$arch" >&2
    exit 1
  fi
  echo "Building musl-dev:$arch $version from Debian's source package musl"
  # notrimdch keeps changelog.Debian.gz whole: a shortened one differs from
  # the other architectures' copy of that shared file, and dpkg refuses it.
  (cd "$work/source/musl-${version%-*}" &&
    DEB_BUILD_OPTIONS="parallel=$(nproc) notrimdch" \
      dpkg-buildpackage --host-arch "$arch" -B -uc -us -d) >"$work/build.log" 2>&1 || {
    tail -n 20 "$work/build.log" >&2
    echo "install-deps.sh: building musl-dev:$arch from Debian's source package musl $version failed" >&2
    exit 1
  }
  dpkg -i "$work/source/musl_${version}_$arch.deb" "$work/source/musl-dev_${version}_$arch.deb"
)

export DEBIAN_FRONTEND=noninteractive
apt-get update
if [[ $tier == release ]]; then choose_musl_packages; fi
if [[ $tier != native ]]; then keep_registry_service_down; fi
apt-get install -y "${packages[@]}"
if [[ $tier != native ]]; then stop_registry_service; fi
for arch in "${musl_built_here[@]}"; do build_musl_from_source "$arch"; done
# npm comes in Debian's npm package, or bundled in a nodejs package from
# outside Debian, which conflicts with Debian's npm: install it only where
# it is missing.
if [[ $tier != native ]] && ! command -v npm >/dev/null; then
  apt-get install -y npm
fi
