#!/usr/bin/env bash
# Screenshots kept as test artifacts: the start's notification and the tray
# menu open in each language (Windows build under Wine) or the pair-code dialog through zenity (Linux).
# The test binary writes NAME.ready into a folder when its window is up and
# waits for NAME.done; this script takes the picture in between.
# Usage: tray_screens.sh --wine|--linux TEST_BINARY OUT_DIR
# Exits 77 (skipped) when ImageMagick's import or a display is missing.
set -euo pipefail

mode=$1 bin=$2 out=$3
command -v import >/dev/null || { echo "skipped: no ImageMagick import"; exit 77; }
sync=$(mktemp -d)
xvfb_pid=
test_pid=
cleanup() {
  if [ -n "$test_pid" ] && kill -0 "$test_pid" 2>/dev/null; then kill -KILL "$test_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$sync"
}
trap cleanup EXIT
mkdir -p "$out"

case "$mode" in
  --wine)
    [ -n "${DISPLAY:-}" ] || { echo "skipped: no display"; exit 77; }
    filter='NotifyIcon.ScreenshotsOfTheMenu'
    want=(tray-notice-en tray-menu-en tray-menu-tr tray-menu-es tray-menu-fr tray-menu-it tray-menu-de tray-menu-pt-BR
      tray-menu-port-down-en tray-menu-pair-code-en)
    export VANTIRO_SCREENSHOT_DIR="$(winepath -w "$sync")"
    runner=(wine)
    ;;
  --linux)
    command -v zenity >/dev/null || { echo "skipped: no zenity"; exit 77; }
    fifo="$sync/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x600x24 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$display"
    filter='ZenityDialogs.Screenshot'
    want=(tray-dialog-pair-code)
    export VANTIRO_SCREENSHOT_DIR="$sync"
    runner=()
    ;;
  *) echo "usage: tray_screens.sh --wine|--linux TEST_BINARY OUT_DIR" >&2; exit 2 ;;
esac

"${runner[@]}" "$bin" --gtest_filter="$filter" >"$sync/test.log" 2>&1 &
test_pid=$!
for _ in $(seq 1 1200); do
  for ready in "$sync"/*.ready; do
    [ -e "$ready" ] || continue
    name=$(basename "$ready" .ready)
    import -window root "$out/$name.png"
    rm -f "$ready"
    touch "$sync/$name.done"
  done
  kill -0 "$test_pid" 2>/dev/null || break
  sleep 0.1
done
set +e
wait "$test_pid"
status=$?
set -e
test_pid=
[ "$status" -eq 0 ] || { cat "$sync/test.log" >&2; echo "FAIL: test exit status $status" >&2; exit 1; }
for name in "${want[@]}"; do
  [ -s "$out/$name.png" ] || { cat "$sync/test.log" >&2; echo "FAIL: no $out/$name.png" >&2; exit 1; }
done
echo "screenshots: ${want[*]} in $out"
