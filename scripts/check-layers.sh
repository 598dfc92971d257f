#!/usr/bin/env bash
# Fails when a source file includes a header from a layer above its own.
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
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes must point down: base, platform, core | sensors, metrics, host, api, tray, app" >&2
  exit 1
fi
echo "check-layers: every include points down"
