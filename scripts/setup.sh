#!/usr/bin/env bash
# Installs everything Vantiro needs to build and test on Debian 12. Safe to run
# again: when every package is present it only checks, without root or network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libboost1.81-dev libssl-dev nlohmann-json3-dev libexpected-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth x11-utils dpkg-dev imagemagick zenity
  nsis zip
  wrk libpcre2-8-0
  clang-14 libclang-rt-14-dev lld-14
  iproute2 python3
  nodejs chromium
)

# Servers the tests and the bench run as loopback peers. Their packages are
# unpacked into the cache, not installed: installed, they would start system
# services listening on every interface (nginx on 80, Prometheus on 9090, the
# node exporter on 9100). scripts/servers.sh puts their programs on PATH.
server_packages=(prometheus prometheus-node-exporter nginx)
server_dir="${VANTIRO_CACHE:-$HOME/.cache/vantiro}/servers"

# Where scripts/openssl-mingw.sh keeps its build; without it apt-get source
# will run and needs fresh source lists.
openssl_cache="${VANTIRO_OPENSSL_MINGW:-${VANTIRO_CACHE:-$HOME/.cache/vantiro}/openssl-mingw64}"

missing_packages() {
  # One dpkg-query for all; unknown names print nothing and count as missing.
  local installed
  installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$2 == "installed" {print $1}')" || true
  for p in "${packages[@]}"; do
    grep -qx "$p" <<<"$installed" || echo "$p"
  done
}

# Source packages (for the OpenSSL cross-build) need a deb-src entry; derive one
# from the machine's own Debian source file so no mirror is named here.
# Prints "added" when it wrote one.
enable_deb_src() {
  local src=/etc/apt/sources.list.d/debian.sources
  local dst=/etc/apt/sources.list.d/vantiro-deb-src.sources
  local dst_list=/etc/apt/sources.list.d/vantiro-deb-src.list
  [ -f "$dst" ] || [ -f "$dst_list" ] && return 0
  if [ -f "$src" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$src" >"$dst"
    echo added
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$dst_list"
    echo added
  fi
}

# The dashboard's chart library (embedded by the build) and the browser-test
# driver come from npm, pinned by web/package-lock.json. Skipped when the
# installed tree was made from the lock as it is now.
web_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/web"
setup_web() {
  local stamp="$web_dir/node_modules/.vantiro-lock.sha256"
  local want
  want="$(sha256sum "$web_dir/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "setup: web packages installed"
    return 0
  fi
  command -v npm >/dev/null || { echo "setup: npm not found (package nodejs)" >&2; exit 1; }
  echo "setup: npm ci --prefix web"
  npm ci --prefix "$web_dir" --no-audit --no-fund --ignore-scripts
  echo "$want" >"$stamp"
}

# Each server package once, into $server_dir/<package>; bin/ links its programs.
setup_servers() {
  local missing=() p
  for p in "${server_packages[@]}"; do
    [ -f "$server_dir/$p/.vantiro-complete" ] || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    echo "setup: loopback servers unpacked"
    return 0
  fi
  echo "setup: unpacking ${missing[*]} into $server_dir"
  local tmp
  tmp="$(mktemp -d)"
  # A machine whose packages were all present skipped apt-get update; its lists
  # may be empty.
  download() { (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "${missing[@]}" >/dev/null); }
  if ! download; then
    [ "$(id -u)" -eq 0 ] || { echo "setup: apt-get download failed; run scripts/setup.sh as root" >&2; exit 1; }
    apt-get update -q
    download
  fi
  mkdir -p "$server_dir/bin"
  for p in "${missing[@]}"; do
    rm -rf "$server_dir/$p"
    dpkg-deb -x "$tmp/${p}"_*.deb "$server_dir/$p"
    touch "$server_dir/$p/.vantiro-complete"
  done
  rm -rf "$tmp"
  local tool
  for tool in "$server_dir"/*/usr/bin/* "$server_dir"/*/usr/sbin/*; do
    ln -sfn "$tool" "$server_dir/bin/$(basename "$tool")"
  done
}

main() {
  main_packages
  setup_servers
  setup_web
}

main_packages() {
  local missing
  mapfile -t missing < <(missing_packages)
  local need_sources=0
  [ -f "$openssl_cache/.vantiro-complete" ] || need_sources=1

  if [ "${#missing[@]}" -eq 0 ] && [ "$need_sources" -eq 0 ]; then
    echo "setup: all packages installed"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if [ "${#missing[@]}" -eq 0 ]; then
      # Packages are all there; apt-get source may still work with the lists as they are.
      echo "setup: all packages installed (not root: source lists left as they are)"
      return 0
    fi
    echo "setup: missing ${missing[*]}; run scripts/setup.sh as root (apt-get install needs it)" >&2
    exit 1
  fi

  export DEBIAN_FRONTEND=noninteractive
  enable_deb_src >/dev/null
  echo "setup: apt-get update"
  apt-get update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

main "$@"
