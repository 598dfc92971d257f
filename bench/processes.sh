#!/usr/bin/env bash
# /v1/processes of `vantiro service` against Glances' /api/3/processlist, both inside a network
# namespace of their own that has only loopback (Glances calls out to the network otherwise).
#
# Usage: [taskset -c LIST] bench/processes.sh [--agent PATH] [--before PATH] [--out DIR]   (as root: it
#        makes the namespace). --before measures an older agent build too, just before the agent in
#        each repetition, so a change is judged under the same load.
# The server under test runs on the last CPU of the script's affinity, wrk on the others; the agent
# and Glances run one after another, never at once.
# Environment: BENCH_QUICK=1 runs one short repetition (a smoke run, not a verdict).
# Rows: server CPU per 1000 requests and p99 latency, wrk at 16 connections, 4 threads.
# Goals: CPU per 1000 at most Glances', p99 at most half of Glances'.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
. "$BENCH_DIR/lib.sh"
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
BEFORE=''
OUT="$BENCH_DIR/out"
while [ $# -gt 0 ]; do
  case "$1" in
    --agent) AGENT=$2; shift 2 ;;
    --before) BEFORE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "processes.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ "${BENCH_QUICK:-0}" = 1 ]; then REPS=1 WRK_SEC=3; else REPS=3 WRK_SEC=10; fi
AGENT_PORT=18787 GLANCES_PORT=18790 CODE=123456
CLK_TCK=$(getconf CLK_TCK)
RUN="$OUT/processes-run"
rm -rf "$RUN" && mkdir -p "$RUN/agent"

for tool in wrk glances curl taskset timeout python3; do command -v "$tool" >/dev/null || die "$tool not found"; done
[ -x "$AGENT" ] || die "no agent at $AGENT (cmake --preset linux && cmake --build --preset linux --target vantiro)"
[ -z "$BEFORE" ] || [ -x "$BEFORE" ] || die "no agent at $BEFORE"

AGENT_PID='' GLANCES_PID=''
cleanup() { stopPid "$AGENT_PID" INT; stopPid "$GLANCES_PID" TERM; }
trap cleanup EXIT INT TERM


# The CPUs come from this script's own affinity, so it can run beside other work under taskset:
# the server under test gets the last one, the load generator the others.
ALLOWED=($(expandCpus "$(awk '$1 == "Cpus_allowed_list:" {print $2}' /proc/self/status)"))
if [ "${#ALLOWED[@]}" -ge 2 ]; then
  SERVER_CPU=${ALLOWED[-1]}
  LOAD_CPUS=$(IFS=,; echo "${ALLOWED[*]:0:${#ALLOWED[@]}-1}")
  PIN_SERVER=(taskset -c "$SERVER_CPU") PIN_LOAD=(taskset -c "$LOAD_CPUS")
else
  SERVER_CPU='' LOAD_CPUS='' PIN_SERVER=() PIN_LOAD=()
  log "only one CPU allowed: nothing is pinned"
fi

printf '{"listen": "127.0.0.1:%s", "token": "%s", "allow_cidrs": ["127.0.0.1/32"], "interval_sec": 1}' \
  "$AGENT_PORT" "$CODE" >"$RUN/agent/config.json"
AGENT_URL="https://127.0.0.1:$AGENT_PORT/v1/processes"
GLANCES_URL="http://127.0.0.1:$GLANCES_PORT/api/3/processlist"

countList() { # file [key]: length of the JSON list (under key)
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(len(d[sys.argv[2]] if len(sys.argv) > 2 else d))' "$@"
}

# One server at a time, so neither's background work lands on the other's CPU.
startAgent() { # executable
  QUENDLE_CONFIG="$RUN/agent/config.json" "${PIN_SERVER[@]}" "$1" service >>"$RUN/agent.log" 2>&1 &
  AGENT_PID=$!
  for _ in $(seq 100); do
    curl -skf --max-time 2 -H "Authorization: Bearer $CODE" "$AGENT_URL" >"$RUN/agent.json" 2>/dev/null && return 0
    sleep 0.2
  done
  die "agent not answering"
}
startGlances() {
  "${PIN_SERVER[@]}" glances -w --disable-webui -B 127.0.0.1 -p "$GLANCES_PORT" --disable-check-update \
    --disable-plugin cloud,ports,ip,wifi >>"$RUN/glances.log" 2>&1 &
  GLANCES_PID=$!
  for _ in $(seq 150); do
    curl -sf --max-time 5 "$GLANCES_URL" >"$RUN/glances.json" 2>/dev/null && return 0
    sleep 0.2
  done
  die "glances not answering"
}

# measure NAME PID URL [HEADER]: one wrk run; appends "name cpu_per_1000 p99_ms rps" to results.
measure() {
  local name=$1 pid=$2 url=$3 before after out reqs p99 rps
  shift 3
  before=$(cpuTicks "$pid")
  out=$("${PIN_LOAD[@]}" timeout $((WRK_SEC + 30)) wrk -t4 -c16 -d"${WRK_SEC}s" --timeout 10s --latency "$@" "$url")
  after=$(cpuTicks "$pid")
  printf '%s\n' "$out" >>"$RUN/wrk-$name.txt"
  # The agent closes at once the connections of one address beyond its admission cap (8 not yet
  # past the guard), so wrk's opening burst of 16 may see a few connect errors; it reconnects.
  if printf '%s' "$out" | grep -q 'Non-2xx' ||
    printf '%s' "$out" | grep 'Socket errors' | grep -qv 'read 0, write 0, timeout 0'; then
    die "$name: failed requests: $out"
  fi
  reqs=$(printf '%s' "$out" | awk '/requests in/ {print $1}')
  rps=$(printf '%s' "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(printf '%s' "$out" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}')
  awk -v n="$name" -v t=$((after - before)) -v hz="$CLK_TCK" -v r="$reqs" -v p="$p99" -v q="$rps" \
    -v l="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN {printf "%s %.4f %.3f %s %s\n", n, (t / hz) / r * 1000, p, q, l}' >>"$RUN/results"
}

: >"$RUN/results"
log "server CPU ${SERVER_CPU:-any}, load generator CPUs ${LOAD_CPUS:-any}"
for rep in $(seq "$REPS"); do
  log "repetition $rep of $REPS"
  if [ -n "$BEFORE" ]; then
    startAgent "$BEFORE"
    measure before "$AGENT_PID" "$AGENT_URL" -H "Authorization: Bearer $CODE"
    stopPid "$AGENT_PID" INT; AGENT_PID=''
  fi
  startAgent "$AGENT"
  [ "$rep" = 1 ] && log "agent lists $(countList "$RUN/agent.json" processes) processes"
  measure agent "$AGENT_PID" "$AGENT_URL" -H "Authorization: Bearer $CODE"
  stopPid "$AGENT_PID" INT; AGENT_PID=''
  startGlances
  [ "$rep" = 1 ] && log "glances lists $(countList "$RUN/glances.json") processes"
  measure glances "$GLANCES_PID" "$GLANCES_URL"
  stopPid "$GLANCES_PID" TERM; GLANCES_PID=''
done

median() { awk -v n="$1" -v c="$2" '$1 == n {print $c}' "$RUN/results" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
a_cpu=$(median agent 2) g_cpu=$(median glances 2) a_p99=$(median agent 3) g_p99=$(median glances 3)
a_rps=$(median agent 4) g_rps=$(median glances 4)
{
  echo "/v1/processes vs Glances /api/3/processlist, wrk 16 connections, ${WRK_SEC}s x $REPS (median)"
  echo "server CPU ${SERVER_CPU:-any}, load generator CPUs ${LOAD_CPUS:-any}; 1-min load average during the runs $(awk '{print $5}' "$RUN/results" | sort -g | paste -sd' ')"
  echo "processes on the machine: $(ls /proc | grep -c '^[0-9]')"
  awk -v a="$a_cpu" -v g="$g_cpu" 'BEGIN {printf "CPU-s per 1000 requests  agent %.3f  glances %.3f  ratio %.3f  goal <= 1    %s\n", a, g, a/g, (a <= g ? "PASS" : "MISS")}'
  awk -v a="$a_p99" -v g="$g_p99" 'BEGIN {printf "p99 latency ms           agent %.2f  glances %.2f  ratio %.3f  goal <= 0.5  %s\n", a, g, a/g, (a <= g/2 ? "PASS" : "MISS")}'
  echo "requests per second      agent $a_rps  glances $g_rps"
  if [ -n "$BEFORE" ]; then
    b_cpu=$(median before 2) b_p99=$(median before 3) b_rps=$(median before 4)
    echo "before ($BEFORE): CPU-s per 1000 $b_cpu, p99 ms $b_p99, requests per second $b_rps"
  fi
} | tee "$OUT/processes.txt"
