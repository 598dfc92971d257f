#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for Windows x64 (static libraries) from Debian's own
# source package into a cache folder outside the repository, once.
#
#   scripts/openssl-mingw.sh [PREFIX]
#
# PREFIX defaults to $VANTIRO_OPENSSL_MINGW, else
# ${VANTIRO_CACHE:-$HOME/.cache/vantiro}/openssl-mingw64. The libraries land in
# PREFIX/lib64, the headers in PREFIX/include. A finished install is marked by
# PREFIX/.vantiro-complete (source version and options) and reused by later
# runs with the same options.
set -euo pipefail

cache="${VANTIRO_CACHE:-$HOME/.cache/vantiro}"
prefix="${1:-${VANTIRO_OPENSSL_MINGW:-$cache/openssl-mingw64}}"
stamp="$prefix/.vantiro-complete"

# Only what the agent uses: TLS 1.2/1.3 with ECDHE, AES-GCM and ChaCha20,
# ECDSA P-256 certificates (plus the RSA and DH calls Asio's SSL context
# makes). Changing this list rebuilds the cache, which records it.
options=(no-shared no-tests no-module no-legacy no-engine no-comp no-dtls no-srtp no-sctp no-ssl3
  no-srp no-psk no-cms no-ts no-ct no-ocsp no-gost no-idea no-rc2 no-rc4 no-rc5 no-md2 no-md4 no-mdc2
  no-whirlpool no-rmd160 no-bf no-cast no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-siphash
  no-ec2m no-ui-console no-async)

complete_install() {
  [ -f "$prefix/lib64/libssl.a" ] && [ -f "$prefix/lib64/libcrypto.a" ] &&
    [ -f "$prefix/include/openssl/ssl.h" ]
}

# The stamp holds the source version and the options of the build it marks.
if [ -f "$stamp" ] && complete_install && [ "$(sed -n 2p "$stamp")" = "${options[*]}" ]; then
  echo "openssl-mingw: cached in $prefix ($(sed -n 1p "$stamp"))"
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
# Installed beside the cache and swapped in at the end, so a build that
# links against the old install meanwhile never sees a half-written one.
(
  cd "$src"
  ./Configure mingw64 "${options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
    --libdir=lib64
  make -j"$jobs" build_libs
  make install_dev DESTDIR="$work/dest"
) >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "openssl-mingw: build failed" >&2
  exit 1
}
printf '%s\n%s\n' "$fetched" "${options[*]}" >"$work/dest$prefix/.vantiro-complete"
mkdir -p "$(dirname "$prefix")"
[ -e "$prefix" ] && mv "$prefix" "$work/old"
mv "$work/dest$prefix" "$prefix"
complete_install || { echo "openssl-mingw: install incomplete in $prefix" >&2; exit 1; }
echo "openssl-mingw: done, $prefix"
