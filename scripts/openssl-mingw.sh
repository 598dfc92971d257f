#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for Windows x64 (static libraries) from Debian's own
# source package into a cache folder outside the repository, once.
#
#   scripts/openssl-mingw.sh [PREFIX]
#
# PREFIX defaults to $VANTIRO_OPENSSL_MINGW, else
# ${VANTIRO_CACHE:-$HOME/.cache/vantiro}/openssl-mingw64. The libraries land in
# PREFIX/lib64, the headers in PREFIX/include. A finished install is marked by
# PREFIX/.vantiro-complete and reused by later runs.
set -euo pipefail

cache="${VANTIRO_CACHE:-$HOME/.cache/vantiro}"
prefix="${1:-${VANTIRO_OPENSSL_MINGW:-$cache/openssl-mingw64}}"
stamp="$prefix/.vantiro-complete"

complete_install() {
  [ -f "$prefix/lib64/libssl.a" ] && [ -f "$prefix/lib64/libcrypto.a" ] &&
    [ -f "$prefix/include/openssl/ssl.h" ]
}

if [ -f "$stamp" ] && complete_install; then
  echo "openssl-mingw: cached in $prefix"
  exit 0
fi
# An install finished by an earlier run that predates the stamp.
if complete_install; then
  echo "openssl-mingw: found a complete install in $prefix"
  touch "$stamp"
  exit 0
fi

for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-ar dpkg-source perl make; do
  command -v "$tool" >/dev/null || { echo "openssl-mingw: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done

mkdir -p "$cache"
work="$(mktemp -d "$cache/openssl-src.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The newest source version first; a mirror can lag behind the package lists
# (its .dsc missing), so older versions the lists know are tried in turn.
fetched=""
for version in $(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq); do
  echo "openssl-mingw: fetching Debian's openssl source package $version"
  rm -rf "$work/src" && mkdir "$work/src"
  if (cd "$work/src" && apt-get source -q "openssl=$version") >"$work/fetch.log" 2>&1; then
    fetched="$version"
    break
  fi
  grep -E '^(E|W):' "$work/fetch.log" | head -n 3 >&2 || true
done
if [ -z "$fetched" ]; then
  echo "openssl-mingw: apt-get source openssl failed (a deb-src entry and apt-get update are needed; scripts/setup.sh does both)" >&2
  exit 1
fi
src="$(find "$work/src" -mindepth 2 -maxdepth 2 -name Configure -printf '%h\n' | head -n1)"
[ -n "$src" ] || { echo "openssl-mingw: no Configure in the unpacked source" >&2; exit 1; }
echo "openssl-mingw: building $(basename "$src") into $prefix"

jobs="${VANTIRO_JOBS:-$(nproc)}"
rm -rf "$prefix"
(
  cd "$src"
  ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
    --libdir=lib64
  make -j"$jobs" build_libs
  make install_dev
) >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "openssl-mingw: build failed" >&2
  exit 1
}
complete_install || { echo "openssl-mingw: install incomplete in $prefix" >&2; exit 1; }
touch "$stamp"
echo "openssl-mingw: done, $prefix"
