#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]     (default 20 s, every target)
#   scripts/fuzz.sh --long [NAME...]        10^7 runs or 30 minutes each, then
#                                           the finds kept in tests/fuzz/corpus/
#
# VANTIRO_FUZZ_PRESET picks the tree: "fuzz" (default, optimised, for long
# runs) or "linux-asan" (the test build, whose libraries the targets share;
# the test command uses it so nothing is compiled twice).
# Targets run side by side, at most VANTIRO_FUZZ_JOBS at once (default: the
# number of targets, capped by VANTIRO_JOBS when set). Each keeps its growing
# corpus in <tree>/fuzz/corpus/NAME; a crash leaves its input in
# <tree>/fuzz/artifacts/NAME/ and fails the run. A short run leaves the
# committed seeds untouched; a long one then keeps its finds among them
# (merge_seeds), so the next run, here or in a fresh clone, starts where it
# ended.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

long=0
runs=-1
if [ "${1:-}" = --long ]; then
  long=1
  seconds=1800
  runs=10000000
  shift
else
  seconds="${1:-20}"
  shift || true
fi
case "$seconds" in
  '' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [SECONDS | --long] [NAME...]" >&2
    exit 2
    ;;
esac

preset="${VANTIRO_FUZZ_PRESET:-fuzz}"
case "$preset" in
  fuzz) tree=build/fuzz ;;
  linux-asan) tree=build/asan ;;
  *) echo "fuzz: VANTIRO_FUZZ_PRESET is fuzz or linux-asan" >&2; exit 2 ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build "$tree" --target fuzz_targets -j "${VANTIRO_JOBS:-3}"

list="$tree/fuzz-targets.txt"
mapfile -t targets <"$list"
if [ "$#" -gt 0 ]; then
  wanted=" $* "
  kept=()
  for t in "${targets[@]}"; do
    [[ "$wanted" == *" ${t%% *} "* ]] && kept+=("$t")
  done
  targets=("${kept[@]}")
fi
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets" >&2
  exit 2
fi

par="${VANTIRO_FUZZ_JOBS:-${#targets[@]}}"
if [ -n "${VANTIRO_JOBS:-}" ] && [ "$VANTIRO_JOBS" -lt "$par" ]; then par="$VANTIRO_JOBS"; fi
[ "$par" -lt 1 ] && par=1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The committed seeds become the hand-written ones (any name but libFuzzer's
# 40 hex digits) plus the fewest inputs that reach every edge the seeds and
# the run reached; the hit counts that the run's own corpus also tells apart
# are left to it, which keeps the committed folder to kilobytes.
merge_seeds() {
  local name="$1" bin="$2" seeds="$3" work="$4"
  local fresh="$tree/fuzz/merge/$name"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  find "$seeds" -maxdepth 1 -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$fresh/" \;
  "$bin" -merge=1 -use_counters=0 -rss_limit_mb=2048 "$fresh" "$seeds" "$work" >"$tree/fuzz/$name.merge.log" 2>&1 || return 1
  find "$seeds" -maxdepth 1 -regextype posix-extended -type f -regex '.*/[0-9a-f]{40}' -delete
  find "$fresh" -maxdepth 1 -regextype posix-extended -type f -regex '.*/[0-9a-f]{40}' -exec cp {} "$seeds/" \;
}

run_one() {
  local name="$1" bin="$2" seeds="$3"
  local work="$tree/fuzz/corpus/$name" art="$tree/fuzz/artifacts/$name/" log="$tree/fuzz/$name.log"
  mkdir -p "$work" "$art"
  local started=$SECONDS
  # -timeout: one input taking this long is a hang, reported as a failure.
  if "$bin" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$art" "$work" "$seeds" >"$log" 2>&1; then
    local execs
    execs="$(awk '/stat::number_of_executed_units/ {print $2}' "$log")"
    if [ "$long" = 1 ]; then
      local before after
      before="$(find "$seeds" -type f | wc -l)"
      if ! merge_seeds "$name" "$bin" "$seeds" "$work"; then
        echo "fuzz $name: merge FAILED (log: $tree/fuzz/$name.merge.log)"
        touch "$tree/fuzz/$name.failed"
        return 1
      fi
      after="$(find "$seeds" -type f | wc -l)"
      echo "fuzz $name: ok, ${execs:-?} runs in $((SECONDS - started)) s, seeds $before -> $after"
    else
      echo "fuzz $name: ok, ${execs:-?} runs in ${seconds} s"
    fi
  else
    echo "fuzz $name: FAILED (log: $log)"
    tail -n 40 "$log"
    touch "$tree/fuzz/$name.failed"
    return 1
  fi
}

mkdir -p "$tree/fuzz"
rm -f "$tree"/fuzz/*.failed
for t in "${targets[@]}"; do
  read -r name bin seeds <<<"$t"
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n || true; done
  run_one "$name" "$bin" "$seeds" &
done
wait
if compgen -G "$tree/fuzz/*.failed" >/dev/null; then exit 1; fi
