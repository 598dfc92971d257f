#!/usr/bin/env bash
# Soak of `vantiro service` under a phone's everyday load and strangers around it, on loopback only.
#
# Usage: bench/soak.sh [--agent PATH] [--out DIR]
#   --agent PATH  the agent executable (default build/linux/vantiro, built with the linux preset if missing)
#   --out DIR     where soak.txt and the samples go (default bench/out)
# Environment: SOAK_MIN=N minutes of load (default 10; 60 for the long run).
#              SOAK_PORT=N the agent's loopback port (default 18797).
# The agent runs on one CPU (the last this script may use), the load on the others. Every process
# the script starts is stopped when it ends, also on failure or Ctrl-C.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
. "$BENCH_DIR/lib.sh"
BENCH_TAG=soak
ROOT=$(cd "$BENCH_DIR/.." && pwd)
AGENT="$ROOT/build/linux/vantiro"
OUT="$BENCH_DIR/out"

benchArgs 10 "$@"

MINUTES=${SOAK_MIN:-10}
PORT=${SOAK_PORT:-18797}
# The log may grow this much a minute under the load below: the refusal lines' shared bound
# (with its summary line) and the agent's own lines.
LOG_BOUND_KIB=16


for tool in node npm curl taskset timeout; do command -v "$tool" >/dev/null || die "$tool not found"; done
case "$MINUTES" in '' | *[!0-9]* | 0 | 1 | 2) die "SOAK_MIN is a whole number of minutes above 2" ;; esac
portFree "$PORT" || die "port 127.0.0.1:$PORT is in use (set SOAK_PORT)"

agentReady
if [ ! -d "$BENCH_DIR/node_modules/ws" ]; then
  (cd "$BENCH_DIR" && npm ci --no-audit --no-fund --silent) || die "npm ci failed"
fi

HARD=$(ulimit -Hn)
if [ "$HARD" = unlimited ] || [ "$HARD" -ge 8192 ]; then ulimit -n 8192; else ulimit -n "$HARD"; fi

RUN="$OUT/soak"
rm -rf "$RUN"
mkdir -p "$RUN/agent" "$RUN/home/Desktop" "$RUN/bin"
# Stand-ins first on PATH: the aborted shutdowns run "shutdown -c", which must not reach the machine.
for tool in shutdown systemctl; do printf '#!/bin/sh\nexit 0\n' >"$RUN/bin/$tool"; chmod +x "$RUN/bin/$tool"; done
CODE=$(shuf -i 100000-999999 -n 1)
cat >"$RUN/agent/config.json" <<EOF
{
  "listen": "127.0.0.1:$PORT",
  "token": "$CODE",
  "allow_cidrs": ["127.0.0.0/8"],
  "interval_sec": 1
}
EOF

CPUS=($(expandCpus "$(awk '$1 == "Cpus_allowed_list:" {print $2}' /proc/$$/status)"))
[ "${#CPUS[@]}" -ge 2 ] || die "needs at least two CPUs (one for the agent, one for the load)"
AGENT_CPU=${CPUS[-1]}
LOAD_CPUS=$(IFS=,; echo "${CPUS[*]:0:${#CPUS[@]}-1}")

AGENT_PID='' LOAD_PID=''
cleanup() { trap - EXIT INT TERM; stopPid "$LOAD_PID" TERM; stopPid "$AGENT_PID" INT; }
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

log "starting $AGENT service on CPU $AGENT_CPU for $MINUTES minutes of load"
HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home/.config" PATH="$RUN/bin:$PATH" QUENDLE_CONFIG="$RUN/agent/config.json" \
  taskset -c "$AGENT_CPU" "$AGENT" service >"$RUN/agent/stdout.log" 2>"$RUN/agent/stderr.log" </dev/null &
AGENT_PID=$!
URL="https://127.0.0.1:$PORT"
for _ in $(seq 200); do
  curl -skf -o /dev/null --max-time 2 -H "Authorization: Bearer $CODE" "$URL/v1/metrics" && break
  kill -0 "$AGENT_PID" 2>/dev/null || die "the agent ended at start (see $RUN/agent/stderr.log)"
  sleep 0.1
done
sleep 3

OPTS=$(printf '{"port":%d,"code":"%s","pid":%d,"log":"%s","minutes":%d,"sampleSec":10,"warmupMin":2,"out":"%s","settleSec":20,"logBoundKiB":%d}' \
  "$PORT" "$CODE" "$AGENT_PID" "$RUN/agent/stderr.log" "$MINUTES" "$RUN" "$LOG_BOUND_KIB")
timeout --kill-after=10 $((MINUTES * 60 + 240)) taskset -c "$LOAD_CPUS" node "$BENCH_DIR/clients/soak.js" "$OPTS" &
LOAD_PID=$!
wait "$LOAD_PID" || die "the load ended with an error"
LOAD_PID=''
kill -0 "$AGENT_PID" 2>/dev/null || die "the agent ended during the soak (see $RUN/agent/stderr.log)"

mkdir -p "$OUT"
node - "$RUN/summary.json" "$AGENT" "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')" >"$OUT/soak.txt" <<'EOF'
const [file, agent, commit] = process.argv.slice(2);
const s = JSON.parse(require('fs').readFileSync(file, 'utf8'));
const line = (a, b, c, d) => console.log(a.padEnd(72) + b.padStart(16) + '  ' + c.padEnd(12) + d);
console.log(`soak of ${agent} (${commit}), ${s.minutes} minutes of load`);
console.log(`idle RSS ${s.idleRssMiB} MiB, peak ${s.peakRssMiB} MiB, after the load ${s.afterRssMiB} MiB`);
console.log(`paired requests ${s.pairedRequests}, p99 ${s.pairedP99Ms?.toFixed(1)} ms (worst 10 s window ${s.worstWindowP99Ms.toFixed(1)} ms)`);
console.log('counts ' + JSON.stringify(s.counts));
console.log('strangers ' + JSON.stringify(s.strangers));
if (Object.keys(s.failures).length) console.log('paired failures ' + JSON.stringify(s.failures));
console.log('');
line('row', 'value', 'goal', 'verdict');
for (const g of s.goals) line(g.row, g.value, g.goal, g.pass ? 'PASS' : 'MISS');
EOF
cat "$OUT/soak.txt"
