#!/usr/bin/env bash
# The test command: set-up, then every build and test suite.
#
#   scripts/test.sh [all|linux|windows]     (default all)
#
# Both:    includes point down the layers (scripts/check-layers.sh).
# linux:   preset linux-asan (clang, ASan + UBSan) built and tested, the
#          dashboard's browser tests against that agent (tests/web/run.mjs)
#          and against the release agent (preset linux), every fuzz target
#          of the sanitizer tree run for 20 s (scripts/fuzz.sh).
# windows: OpenSSL cross-built once, preset windows built and tested under Wine,
#          the setup and portable zip made (scripts/package.sh), the browser
#          tests against that vantiro.exe under Wine, and the setup installed,
#          upgraded and uninstalled in a fresh Wine prefix.
# Exits non-zero on the first failure. VANTIRO_JOBS overrides the parallelism.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

what="${1:-all}"
case "$what" in
  all | linux | windows) ;;
  -h | --help)
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/test.sh [all|linux|windows]" >&2
    exit 2
    ;;
esac

# One compile job per core, but no more than memory allows: the Beast
# translation unit peaks at about 0.7 GB; 1.5 GB a job leaves room for links.
jobs="${VANTIRO_JOBS:-}"
if [ -z "$jobs" ]; then
  jobs="$(nproc)"
  mem_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
  if [ "${mem_kb:-0}" -gt 0 ]; then
    by_mem=$((mem_kb / 1500000))
    [ "$by_mem" -lt 1 ] && by_mem=1
    [ "$by_mem" -lt "$jobs" ] && jobs="$by_mem"
  fi
fi
# Native tests mostly wait on loopback I/O: twice the cores. Under Wine every
# test starts Wine processes, which is CPU work of its own: one per core.
test_jobs="${VANTIRO_TEST_JOBS:-$((jobs * 2))}"
wine_test_jobs="${VANTIRO_TEST_JOBS:-$jobs}"

export VANTIRO_CACHE="${VANTIRO_CACHE:-$HOME/.cache/vantiro}"
export VANTIRO_OPENSSL_MINGW="${VANTIRO_OPENSSL_MINGW:-$VANTIRO_CACHE/openssl-mingw64}"

timings=()
build_seconds=0
started_all=$SECONDS
step_name=""
step_start=0

if [ -t 1 ]; then
  section() { printf '\n\033[1m==== %s ====\033[0m\n' "$*"; }
else
  section() { printf '\n==== %s ====\n' "$*"; }
fi

# step NAME COMMAND...: runs one timed step under a section header.
step() {
  step_name="$1"
  shift
  section "$step_name"
  step_start=$SECONDS
  "$@"
  local took=$((SECONDS - step_start))
  timings+=("$(printf '%5ds  %s' "$took" "$step_name")")
  case "$step_name" in *build* | "openssl for mingw") build_seconds=$((build_seconds + took)) ;; esac
  step_name=""
}

wine_server_started=0

finish() {
  local rc=$?
  if [ "$wine_server_started" -eq 1 ]; then
    wineserver -k 2>/dev/null || true
  fi
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
  fi
  section "summary"
  local t
  for t in "${timings[@]}"; do echo "$t"; done
  local total=$((SECONDS - started_all))
  [ "$total" -gt 0 ] && printf '%5ds  builds (%d%% of the run)\n' "$build_seconds" $((build_seconds * 100 / total))
  if [ "$rc" -ne 0 ]; then
    [ -n "$step_name" ] && printf '%5ds  %s  FAILED\n' $((SECONDS - step_start)) "$step_name"
    printf '%5ds  total: FAILED (exit %d)\n' $((SECONDS - started_all)) "$rc"
  else
    printf '%5ds  total: all passed (%s)\n' $((SECONDS - started_all)) "$what"
  fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

configure() { cmake --preset "$1"; }
build() { cmake --build --preset "$1" -j "$jobs" "${@:2}"; }

run_ctest() {
  local j="$test_jobs"
  [ "$1" = windows ] && j="$wine_test_jobs"
  # A test that fails is run once more before the run fails: a few timing
  # tests (stream deadlines, tray threads) have failed once on a machine
  # loaded far past its cores. A test failing twice fails the run, and ctest
  # still prints every first failure, so flakiness stays visible.
  ctest --preset "$1" -j "$j" --no-tests=error --repeat until-pass:2 "${@:2}"
}

# --- Linux ---------------------------------------------------------------

linux_tests() {
  # Leaks and undefined behaviour fail the test that caused them.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  run_ctest linux-asan
}

# Only the agent of the release tree: its tests, and the fake tools its
# browser tests use, are the sanitizer tree's.
release_build() {
  configure linux
  build linux --target vantiro
}

# The dashboard in headless Chromium against the agent just built
# (arguments: the binary, --wine for vantiro.exe, --fake-tool=PATH for fakes
# not beside it).
browser_tests() {
  if ! command -v chromium >/dev/null; then
    echo "chromium not found on PATH: install Debian's chromium (scripts/setup.sh does)" >&2
    return 1
  fi
  if [ ! -d "$root/web/node_modules/playwright-core" ]; then
    echo "web/node_modules is missing: run npm ci --prefix web (scripts/setup.sh does)" >&2
    return 1
  fi
  node tests/web/run.mjs "$@"
}

# --- Windows under Wine --------------------------------------------------

# Wine gets its own prefix and home in the build folder, so tests never touch
# the user's ~/.wine or real Desktop. Exported for both gtest discovery and the
# tests, which ctest runs through the emulator set in the toolchain file.
wine_environment() {
  local w="$root/build/windows/wine"
  mkdir -p "$w/prefix" "$w/home"
  export WINEPREFIX="$w/prefix"
  export HOME="$w/home"
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Test binaries declared NEEDS_DISPLAY (label xvfb) open windows (tray, menus)
# and need an X display; the rest run headless. Xvfb starts only when such
# binaries exist, before the Wine server so Wine's desktop can use it.
start_display_if_needed() {
  local list="$root/build/windows/display-tests.txt"
  [ -s "$list" ] || return 0
  local fifo display=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
  echo "Xvfb on $DISPLAY for: $(tr '\n' ' ' <"$list")"
}

start_wine() {
  wine_environment
  start_display_if_needed
  # A persistent server keeps Wine's background processes alive between test
  # executables; without it every test waits seconds for them to let go.
  # A server left over from an interrupted run on this prefix would refuse -p.
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine_server_started=1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix in $WINEPREFIX"
    wineboot -i
    # Start the server and its services afresh on the finished prefix: the
    # ones started while it was being made can lose what is written to them
    # (a service created then was seen to vanish).
    wineserver -k
    sleep 1
    wineserver -p
  fi
  wine cmd.exe /c exit 0 >/dev/null
}

windows_tests() {
  start_wine
  run_ctest windows
}

# The setup of this build, and one of the next patch version built for it,
# installed over each other in a Wine prefix of the test's own. Last of the
# Windows steps: the upgrade rebuilds vantiro.exe (and then restores it).
installer_tests() {
  local b="$root/build/windows" v up
  v="$(cat "$b/version.txt")"
  up="$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$v")"
  VANTIRO_JOBS="$jobs" bash scripts/package.sh --version "$up" --out "$b/upgrade-dist"
  bash tests/e2e/installer_wine.sh "$root/dist/Vantiro-Setup-$v.exe" "$b/upgrade-dist/Vantiro-Setup-$up.exe" \
    "$v" "$up" "$b/tests/vt_tray_probe.exe" "$b/tests/fakes/vt_fake_tool.exe" "$b/artifacts" \
    "$root/dist/Vantiro-$v-portable.zip"
}

main() {
  step "set-up" bash scripts/setup.sh
  step "layers" bash scripts/check-layers.sh
  if [ "$what" = all ] || [ "$what" = linux ]; then
    step "linux-asan: configure" configure linux-asan
    step "linux-asan: build" build linux-asan
    step "linux-asan: tests" linux_tests
    step "browser tests" browser_tests "$root/build/asan/vantiro"
    # The agent users run is linked unlike the sanitizer one (the C++ runtime
    # and libm's few functions linked in, unused code dropped), so the
    # dashboard is driven through that binary too.
    step "linux release: build" release_build
    step "linux release: browser tests" browser_tests "$root/build/linux/vantiro" \
      --fake-tool="$root/build/asan/tests/fakes/vt_fake_tool"
    # The fuzz targets were built with the sanitizer tree, from its libraries.
    step "fuzz: each target 20 s" env VANTIRO_JOBS="$jobs" VANTIRO_FUZZ_PRESET=linux-asan bash scripts/fuzz.sh 20
  fi
  if [ "$what" = all ] || [ "$what" = windows ]; then
    step "openssl for mingw" bash scripts/openssl-mingw.sh "$VANTIRO_OPENSSL_MINGW"
    step "windows: configure" configure windows
    step "windows: build" build windows
    step "windows: tests under Wine" windows_tests
    step "windows: package" env VANTIRO_JOBS="$jobs" bash scripts/package.sh
    step "windows: browser tests under Wine" browser_tests "$root/build/windows/vantiro.exe" --wine
    step "windows: installer under Wine" installer_tests
  fi
}

main
