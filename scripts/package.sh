#!/usr/bin/env bash
# Makes the Windows downloads from the windows preset's build, into dist/:
#   Vantiro-Setup-<version>.exe     the setup (per user, no administrator rights)
#   Vantiro-<version>-portable.zip  Vantiro\vantiro.exe (and its console twin
#                                   vantiro.com), to run from any folder the
#                                   user can write (its data goes beside it),
#                                   with portable.txt (which keeps this copy from
#                                   switching Start with Windows on by itself),
#                                   README.md, LICENSE.txt, THIRD-PARTY-NOTICES.txt
#
#   scripts/package.sh [--version X.Y.Z] [--out DIR]
#
# Brings vantiro.exe of build/windows up to date first (configuring it when
# needed). --version builds it under another version than the project's,
# packages that, and builds it under the project's version again afterwards:
# the installer tests make an upgrade that way. Needs makensis, zip and the
# mingw tools (scripts/setup.sh installs them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/dist"
version_override=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version_override="${2:?--version needs X.Y.Z}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/package.sh [--version X.Y.Z] [--out DIR]" >&2; exit 2 ;;
  esac
done
cd "$root"

build_dir="$root/build/windows"
jobs="${VANTIRO_JOBS:-$(nproc)}"
export VANTIRO_CACHE="${VANTIRO_CACHE:-$HOME/.cache/vantiro}"
export VANTIRO_OPENSSL_MINGW="${VANTIRO_OPENSSL_MINGW:-$VANTIRO_CACHE/openssl-mingw64}"

# The version is read when CMake configures (cmake/VantiroVersion.cmake).
configure() { VANTIRO_VERSION="$1" cmake --preset windows >/dev/null; }
build_agent() { cmake --build --preset windows -j "$jobs" --target vantiro; }

restore() {
  echo "package: building vantiro.exe under the project's version again"
  configure "" && build_agent >/dev/null
}

if [ -n "$version_override" ]; then
  trap restore EXIT
  configure "$version_override"
elif [ ! -f "$build_dir/build.ninja" ]; then
  configure ""
fi
build_agent

version="$(cat "$build_dir/version.txt")"
if [ -n "$version_override" ] && [ "$version" != "$version_override" ]; then
  echo "package: the build says version $version, not $version_override" >&2
  exit 1
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"; [ -z "$version_override" ] || restore' EXIT
mkdir -p "$stage/Vantiro" "$out"
out="$(cd "$out" && pwd)"  # makensis and zip run in other folders
# Symbols are for debugging the build, not for the user's download.
x86_64-w64-mingw32-strip -o "$stage/Vantiro/vantiro.exe" "$build_dir/vantiro.exe"
x86_64-w64-mingw32-strip -o "$stage/Vantiro/vantiro.com" "$build_dir/vantiro.com"
cp "$root/LICENSE" "$stage/Vantiro/LICENSE.txt"
cp "$root/THIRD-PARTY-NOTICES.txt" "$stage/Vantiro/THIRD-PARTY-NOTICES.txt"
copyright="$(grep -m 1 '^Copyright ' "$root/LICENSE")"

setup="$out/Vantiro-Setup-$version.exe"
zip_file="$out/Vantiro-$version-portable.zip"
rm -f "$setup" "$zip_file"
makensis -V2 -WX \
  "-DVERSION=$version" \
  "-DEXE=$stage/Vantiro/vantiro.exe" \
  "-DCOM=$stage/Vantiro/vantiro.com" \
  "-DICON=$root/src/tray/vantiro.ico" \
  "-DLICENSE=$stage/Vantiro/LICENSE.txt" \
  "-DNOTICES=$stage/Vantiro/THIRD-PARTY-NOTICES.txt" \
  "-DCOPYRIGHT=$copyright" \
  "-DOUTFILE=$setup" \
  "$root/packaging/vantiro.nsi"
# Only the zip's copy is portable (the name is PortableMarkerName of
# src/tray/autostart.hpp).
cp "$root/README.md" "$stage/Vantiro/README.md"
cat >"$stage/Vantiro/portable.txt" <<'EOF'
This copy of Vantiro runs from the folder it was unpacked into. While this
file is beside vantiro.exe, Vantiro does not switch "Start with Windows" on
by itself, since the folder may not stay: switch it on in the tray menu if
you want this copy to start at logon. Delete this file to treat the copy as
an installed one.
EOF
(cd "$stage" && zip -q -X -r "$zip_file" Vantiro)

for f in "$setup" "$zip_file"; do
  printf 'package: %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"
done
