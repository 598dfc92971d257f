#!/usr/bin/env bash
# Fails when a source file includes a header from a layer above its own, when
# an OS header (<windows.h>, <unistd.h>, <sys/...>: any <....h> that is not a
# library's) appears outside the platform files (foo_linux.cpp,
# foo_windows.cpp) and folders (src/platform/win/, src/platform/posix/), or
# when a header holds #if: platform differences are chosen by file name.
# Layers, lowest first; the sensor helper's library sits beside core.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rank() {
  case "$1" in
    base) echo 0 ;; platform) echo 1 ;; core | sensors) echo 2 ;; metrics) echo 3 ;;
    host) echo 4 ;; api) echo 5 ;; tray) echo 6 ;; app) echo 7 ;; *) echo "" ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  layer="${file#src/}"
  layer="${layer%%/*}"
  own="$(rank "$layer")"
  [ -n "$own" ] || continue
  while IFS= read -r inc; do
    dep="${inc%%/*}"
    r="$(rank "$dep")"
    [ -n "$r" ] || continue
    # Two layers of one rank (core and sensors) stay apart.
    if [ "$r" -gt "$own" ] || { [ "$r" -eq "$own" ] && [ "$dep" != "$layer" ]; }; then
      echo "$file includes \"$inc\": $layer may not use $dep"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  case "$file" in
    *_linux.cpp | *_linux.hpp | *_windows.cpp | *_windows.hpp | src/platform/win/* | src/platform/posix/*) ;;
    *)
      while IFS= read -r inc; do
        case "$inc" in
          boost/* | nlohmann/* | openssl/* | tl/*) ;;
          *.h)
            echo "$file includes <$inc>: OS headers belong in _linux/_windows files or src/platform/{win,posix}/"
            bad=1
            ;;
        esac
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
      ;;
  esac
  if [ "${file%.hpp}" != "$file" ]; then
    while IFS= read -r line; do
      echo "$file: $line: a header holds no #if; pick the platform by file name"
      bad=1
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b' "$file" || true)
  fi
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes must point down (base, platform, core | sensors, metrics, host, api, tray, app)," >&2
  echo "check-layers: OS headers only in platform files, no #if in headers" >&2
  exit 1
fi
echo "check-layers: every include points down, OS headers only in platform files, no #if in headers"
