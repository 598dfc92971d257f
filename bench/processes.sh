#!/usr/bin/env bash
# /v1/processes of `vantiro service` against Glances' /api/3/processlist, both inside a network
# namespace of their own that has only loopback (Glances calls out to the network otherwise).
#
# Usage: bench/processes.sh [--agent PATH] [--out DIR]   (as root: it makes the namespace)
# Environment: BENCH_QUICK=1 runs one short repetition (a smoke run, not a verdict).
# Rows: server CPU per 1000 requests and p99 latency, wrk at 16 connections, 4 threads.
# Goals: CPU per 1000 at most Glances', p99 at most half of Glances'.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

# Re-run this script inside a fresh namespace, removed again at the end.
if [ -z "${VT_BENCH_NETNS:-}" ]; then
  ns="vt-bench-proc-$$"
  ip netns add "$ns"
  trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
  ip netns exec "$ns" ip link set lo up
  rc=0
  VT_BENCH_NETNS="$ns" ip netns exec "$ns" bash "$0" "$@" || rc=$?
  exit "$rc"
fi

AGENT="$ROOT/build/linux/vantiro"
OUT="$BENCH_DIR/out"
while [ $# -gt 0 ]; do
  case "$1" in
    --agent) AGENT=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "processes.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ "${BENCH_QUICK:-0}" = 1 ]; then REPS=1 WRK_SEC=3; else REPS=3 WRK_SEC=10; fi
AGENT_PORT=18787 GLANCES_PORT=18790 CODE=123456
CLK_TCK=$(getconf CLK_TCK)
RUN="$OUT/processes-run"
rm -rf "$RUN" && mkdir -p "$RUN/agent"

log() { printf '%s bench: %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }
for tool in wrk glances curl taskset timeout; do command -v "$tool" >/dev/null || die "$tool not found"; done
[ -x "$AGENT" ] || die "no agent at $AGENT (cmake --preset linux && cmake --build --preset linux --target vantiro)"

AGENT_PID='' GLANCES_PID=''
stopPid() {
  [ -n "$1" ] || return 0
  kill "-$2" "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() { stopPid "$AGENT_PID" INT; stopPid "$GLANCES_PID" TERM; }
trap cleanup EXIT INT TERM

cpuTicks() { local s; s=$(cat "/proc/$1/stat"); s=${s##*) }; set -- $s; echo $((${12} + ${13})); }

# Both servers on CPU 1, the load generator on others.
printf '{"listen": "127.0.0.1:%s", "token": "%s", "allow_cidrs": ["127.0.0.1/32"], "interval_sec": 1}' \
  "$AGENT_PORT" "$CODE" >"$RUN/agent/config.json"
QUENDLE_CONFIG="$RUN/agent/config.json" taskset -c 1 "$AGENT" service >"$RUN/agent.log" 2>&1 &
AGENT_PID=$!
taskset -c 1 glances -w --disable-webui -B 127.0.0.1 -p "$GLANCES_PORT" --disable-check-update \
  --disable-plugin cloud,ports,ip,wifi >"$RUN/glances.log" 2>&1 &
GLANCES_PID=$!

AGENT_URL="https://127.0.0.1:$AGENT_PORT/v1/processes"
GLANCES_URL="http://127.0.0.1:$GLANCES_PORT/api/3/processlist"
for _ in $(seq 150); do
  curl -skf --max-time 2 -H "Authorization: Bearer $CODE" "$AGENT_URL" >/dev/null 2>&1 &&
    curl -sf --max-time 5 "$GLANCES_URL" >/dev/null 2>&1 && break
  sleep 0.2
done
curl -skf --max-time 2 -H "Authorization: Bearer $CODE" "$AGENT_URL" >"$RUN/agent.json" || die "agent not answering"
curl -sf --max-time 5 "$GLANCES_URL" >"$RUN/glances.json" || die "glances not answering"
log "agent lists $(grep -o '"pid"' "$RUN/agent.json" | wc -l) processes, glances $(grep -o '"pid"' "$RUN/glances.json" | wc -l)"

# measure NAME PID URL [HEADER]: one wrk run; appends "name cpu_per_1000 p99_ms rps" to results.
measure() {
  local name=$1 pid=$2 url=$3 before after out reqs p99 rps
  shift 3
  before=$(cpuTicks "$pid")
  out=$(taskset -c 2-5 timeout $((WRK_SEC + 30)) wrk -t4 -c16 -d"${WRK_SEC}s" --timeout 10s --latency "$@" "$url")
  after=$(cpuTicks "$pid")
  printf '%s\n' "$out" >>"$RUN/wrk-$name.txt"
  if printf '%s' "$out" | grep -q 'Non-2xx\|Socket errors'; then die "$name: failed requests: $out"; fi
  reqs=$(printf '%s' "$out" | awk '/requests in/ {print $1}')
  rps=$(printf '%s' "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(printf '%s' "$out" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}')
  awk -v n="$name" -v t=$((after - before)) -v hz="$CLK_TCK" -v r="$reqs" -v p="$p99" -v q="$rps" \
    'BEGIN {printf "%s %.4f %.3f %s\n", n, (t / hz) / r * 1000, p, q}' >>"$RUN/results"
}

: >"$RUN/results"
for rep in $(seq "$REPS"); do
  log "repetition $rep of $REPS"
  measure agent "$AGENT_PID" "$AGENT_URL" -H "Authorization: Bearer $CODE"
  measure glances "$GLANCES_PID" "$GLANCES_URL"
done

median() { awk -v n="$1" -v c="$2" '$1 == n {print $c}' "$RUN/results" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
a_cpu=$(median agent 2) g_cpu=$(median glances 2) a_p99=$(median agent 3) g_p99=$(median glances 3)
a_rps=$(median agent 4) g_rps=$(median glances 4)
{
  echo "/v1/processes vs Glances /api/3/processlist, wrk 16 connections, ${WRK_SEC}s x $REPS (median)"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  awk -v a="$a_cpu" -v g="$g_cpu" 'BEGIN {printf "CPU-s per 1000 requests  agent %.3f  glances %.3f  ratio %.3f  goal <= 1    %s\n", a, g, a/g, (a <= g ? "PASS" : "MISS")}'
  awk -v a="$a_p99" -v g="$g_p99" 'BEGIN {printf "p99 latency ms           agent %.2f  glances %.2f  ratio %.3f  goal <= 0.5  %s\n", a, g, a/g, (a <= g/2 ? "PASS" : "MISS")}'
  echo "requests per second      agent $a_rps  glances $g_rps"
} | tee "$OUT/processes.txt"
