#!/usr/bin/env bash
# End to end: --version/-V print "Vantiro <version>" and --help/-h//? the
# usage, each exiting 0 at once without starting the tray (which would first
# create qano.log beside the executable).
# Under Wine: vantiro.exe (a window program) and its console twin vantiro.com
# each with their output redirected, "vantiro" typed in cmd (which finds the
# twin first), and vantiro.exe started from cmd in a console of its own (a
# terminal), where it prints into that console.
# Usage: version_cli.sh [--wine] path/to/vantiro[.exe] VERSION [path/to/vantiro.com]
set -euo pipefail

runner=()
if [ "${1:-}" = "--wine" ]; then
  runner=(wine)
  shift
fi
bin=$1 version=$2 twin=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe="$work/$(basename "$bin")"
cp "$bin" "$exe"
[ -z "$twin" ] || cp "$twin" "$work/"

fail() { echo "FAIL: $*" >&2; exit 1; }

# run PROGRAM ARG...: the output of one start, carriage returns removed.
run() {
  local status=0
  (cd "$work" && timeout 30 "$@" >"$work/out" 2>"$work/err" </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$*: exit status $status: $(cat "$work/err")"
  [ ! -e "$work/qano.log" ] || fail "$* started the tray"
  tr -d '\r' <"$work/out"
}

# check PROGRAM...: the version and help arguments through PROGRAM.
check() {
  local arg got
  for arg in --version -V; do
    got=$(run "$@" "$arg")
    [ "$got" = "Vantiro $version" ] || fail "$* $arg printed '$got', want 'Vantiro $version'"
  done
  for arg in --help -h '/?'; do
    got=$(run "$@" "$arg")
    grep -q '^usage: vantiro ' <<<"$got" || fail "$* $arg printed no usage line: $got"
    grep -q -- '--version' <<<"$got" || fail "$* $arg does not name --version"
  done
}

check "${runner[@]}" "$exe"
if [ -n "$twin" ]; then
  check "${runner[@]}" "$work/$(basename "$twin")"
  # cmd.exe takes "vantiro" for vantiro.com (PATHEXT lists .COM first): the
  # console program, which cmd waits for.
  check wine cmd /c vantiro
  # In a terminal Wine gives cmd a real console; the window program started
  # from it joins that console and prints there. Wine's console draws a
  # blank as "cursor one right" (ESC [ 1 C) among its other sequences.
  got=$(cd "$work" && timeout 60 script -qec "wine cmd /c vantiro.exe --version" /dev/null </dev/null |
    sed 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r')
  grep -qx "Vantiro $version" <<<"$got" || fail "vantiro.exe in a console printed '$got'"
fi
echo "version and help: ok"
