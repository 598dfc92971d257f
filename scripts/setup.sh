#!/usr/bin/env bash
# Installs everything Vantiro needs to build and test on Debian 12. Safe to run again.
set -euo pipefail

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (apt-get install needs it)" >&2
    exit 1
  fi
}

# Source packages (for the OpenSSL cross-build) need a deb-src entry; derive one
# from the machine's own Debian source file so no mirror is named here.
enable_deb_src() {
  local src=/etc/apt/sources.list.d/debian.sources
  local dst=/etc/apt/sources.list.d/vantiro-deb-src.sources
  [ -f "$dst" ] && return 0
  if [ -f "$src" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$src" >"$dst"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/vantiro-deb-src.list
  fi
}

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libboost1.81-dev libssl-dev nlohmann-json3-dev libexpected-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth dpkg-dev
  wrk prometheus-node-exporter
)

main() {
  need_root
  enable_deb_src
  export DEBIAN_FRONTEND=noninteractive
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # apt-get update runs every time: apt-get source needs fresh deb-src lists.
  apt-get update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

main "$@"
