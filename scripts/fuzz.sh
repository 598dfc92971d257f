#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]     (default 20 s, every target)
#
# VANTIRO_FUZZ_PRESET picks the tree: "fuzz" (default, optimised, for long
# runs) or "linux-asan" (the test build, whose libraries the targets share;
# the test command uses it so nothing is compiled twice).
# Targets run side by side, at most VANTIRO_FUZZ_JOBS at once (default: the
# number of targets, capped by VANTIRO_JOBS when set). Each keeps its growing
# corpus in <tree>/fuzz/corpus/NAME (the committed seeds stay untouched);
# a crash leaves its input in <tree>/fuzz/artifacts/NAME/ and fails the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-20}"
shift || true
case "$seconds" in
  '' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [SECONDS] [NAME...]" >&2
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

run_one() {
  local name="$1" bin="$2" seeds="$3"
  local work="$tree/fuzz/corpus/$name" art="$tree/fuzz/artifacts/$name/" log="$tree/fuzz/$name.log"
  mkdir -p "$work" "$art"
  # -timeout: one input taking this long is a hang, reported as a failure.
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$art" "$work" "$seeds" >"$log" 2>&1; then
    local execs
    execs="$(awk '/stat::number_of_executed_units/ {print $2}' "$log")"
    echo "fuzz $name: ok, ${execs:-?} runs in ${seconds} s"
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
