#!/usr/bin/env bash
# End to end: --version/-V print "Vantiro <version>" and --help/-h the usage,
# each exiting 0 at once without starting the tray (which would first create
# qano.log beside the executable).
# Usage: version_cli.sh [--wine] path/to/vantiro[.exe] VERSION
set -euo pipefail

runner=()
if [ "${1:-}" = "--wine" ]; then
  runner=(wine)
  shift
fi
bin=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe="$work/$(basename "$bin")"
cp "$bin" "$exe"

fail() { echo "FAIL: $*" >&2; exit 1; }

# run ARG: the output of one start with ARG, carriage returns removed.
run() {
  local status=0
  timeout 30 "${runner[@]}" "$exe" "$1" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$1: exit status $status: $(cat "$work/err")"
  [ ! -e "$work/qano.log" ] || fail "$1 started the tray"
  tr -d '\r' <"$work/out"
}

for arg in --version -V; do
  got=$(run "$arg")
  [ "$got" = "Vantiro $version" ] || fail "$arg printed '$got', want 'Vantiro $version'"
done
for arg in --help -h; do
  got=$(run "$arg")
  grep -q '^usage: vantiro ' <<<"$got" || fail "$arg printed no usage line: $got"
  grep -q -- '--version' <<<"$got" || fail "$arg does not name --version"
done
echo "version and help: ok"
