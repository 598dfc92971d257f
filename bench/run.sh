#!/usr/bin/env bash
# Benchmark of `vantiro service` against prometheus-node-exporter and a `ws` fan-out server, on loopback only.
#
# Usage: bench/run.sh [--agent PATH] [--out DIR]
#   --agent PATH  the agent executable (default build/linux/vantiro, built with the linux preset if missing)
#   --out DIR     where results.txt and the raw figures go (default bench/out)
# Environment: BENCH_QUICK=1 runs one repetition with shorter durations (a smoke run, not a verdict).
#              BENCH_PORT_BASE=N moves the eight loopback ports (default 18787, N+1 ... N+7).
#              BENCH_ONLY=stream runs only the fan-out and stream-cost steps; BENCH_ONLY=scrape only
#              /metrics against /v1/metrics; BENCH_ONLY=history only the history's memory and answers.
#              BENCH_AGENT_CPUS=LIST starts the agent under taskset -c LIST (it pins itself to the first);
#              the load generators keep to the script's other CPUs.
# Every process the script starts is stopped when it ends, also on failure or Ctrl-C.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
. "$BENCH_DIR/lib.sh"
ROOT=$(cd "$BENCH_DIR/.." && pwd)
AGENT="$ROOT/build/linux/vantiro"
OUT="$BENCH_DIR/out"

benchArgs 10 "$@"

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  REPS=1 WRK_SEC=3 POLL_SEC=8 BROADCASTS=4 IDLE_SEC=3 SAME_SEC=5
else
  REPS=3 WRK_SEC=10 POLL_SEC=30 BROADCASTS=10 IDLE_SEC=5 SAME_SEC=10
fi
FANOUT_CLIENTS=1000
PORT_BASE=${BENCH_PORT_BASE:-18787}
AGENT_PORT=$PORT_BASE
NE_PORT=$((PORT_BASE + 1))
FANOUT_PORT=$((PORT_BASE + 2))
NGINX_PORT=$((PORT_BASE + 5))
FLOOR_TLS_PORT=$((PORT_BASE + 6))
FLOOR_PLAIN_PORT=$((PORT_BASE + 7))
# The sensor helper's fixed port; the with-sensor rows are left out when it is taken.
HELPER_PORT=8788
# wrk's connections come from this many loopback addresses (127.0.0.2 ...), so that 16 of them
# never meet the agent's per-address limit on connections still opening.
SRC_ADDRS=8
CLK_TCK=$(getconf CLK_TCK)


. "$ROOT/scripts/servers.sh"
for tool in wrk node npm openssl curl taskset timeout prometheus-node-exporter nginx ps cc c++; do
  command -v "$tool" >/dev/null || die "$tool not found"
done

# --- processes -------------------------------------------------------------------------------

AGENT_PID='' NE_PID='' FANOUT_PID='' FLOOR_TLS_PID='' FLOOR_PLAIN_PID='' CHILD_PID='' CHILD_SERVER='' NGINX_PID='' HELPER_PID='' FLOOD_PID=''



cleanup() {
  trap - EXIT INT TERM
  stopPid "$CHILD_PID" TERM
  stopPid "$FLOOD_PID" TERM
  stopPid "$CHILD_SERVER" INT
  stopPid "$AGENT_PID" INT
  stopPid "$NE_PID" TERM
  stopPid "$FANOUT_PID" TERM
  stopPid "$FLOOR_TLS_PID" TERM
  stopPid "$FLOOR_PLAIN_PID" TERM
  stopPid "$NGINX_PID" QUIT
  stopPid "$HELPER_PID" TERM
}
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

# Runs a load generator in the background, bounded in time, so the trap can stop it.
bounded() { # seconds command...
  local limit=$1; shift
  timeout --kill-after=5 "$limit" "$@" &
  CHILD_PID=$!
  local rc=0
  wait "$CHILD_PID" || rc=$?
  CHILD_PID=''
  return $rc
}


cpuNs() { # pid -> on-CPU nanoseconds of its live threads (schedstat): finer than clock ticks
  local f sum=0 ns rest
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns rest <"$f" 2>/dev/null || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}

statusField() { # pid field
  awk -v f="$2:" '$1 == f { $1 = ""; sub(/^ /, ""); print }' "/proc/$1/status"
}

nowNs() { date +%s%N; }


waitHttps() { # url seconds pid [curl args...]
  local url=$1 secs=$2 pid=$3 i; shift 3
  for i in $(seq $((secs * 10))); do
    curl -skf -o /dev/null --max-time 2 "$@" "$url" && return 0
    alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# --- preparation -----------------------------------------------------------------------------

agentReady

if [ ! -d "$BENCH_DIR/node_modules/ws" ]; then
  log "installing the ws package into bench/node_modules"
  (cd "$BENCH_DIR" && npm ci --no-audit --no-fund --silent) || die "npm ci failed"
fi

WS_RECV="$OUT/ws-recv"
if [ ! -x "$WS_RECV" ] || [ "$BENCH_DIR/ws-recv/ws_recv.cpp" -nt "$WS_RECV" ]; then
  log "building the fan-out load client (bench/ws-recv)"
  mkdir -p "$OUT"
  c++ -O2 -std=c++20 -o "$WS_RECV" "$BENCH_DIR/ws-recv/ws_recv.cpp" -lssl -lcrypto || die "ws-recv build failed"
fi

SRC_SHIM="$OUT/src_addr.so"
if [ ! -f "$SRC_SHIM" ] || [ "$BENCH_DIR/src-addr/src_addr.c" -nt "$SRC_SHIM" ]; then
  mkdir -p "$OUT"
  cc -O2 -shared -fPIC -o "$SRC_SHIM" "$BENCH_DIR/src-addr/src_addr.c" -ldl || die "src_addr.so build failed"
fi
FANOUT_FLOOR="$OUT/fanout-floor"
if [ ! -x "$FANOUT_FLOOR" ] || [ "$BENCH_DIR/fanout-floor/fanout_floor.cpp" -nt "$FANOUT_FLOOR" ]; then
  log "building the fan-out floor (bench/fanout-floor)"
  mkdir -p "$OUT"
  c++ -O2 -std=c++20 -o "$FANOUT_FLOOR" "$BENCH_DIR/fanout-floor/fanout_floor.cpp" -lssl -lcrypto || die "fanout-floor build failed"
fi
PROC_FLOOR="$OUT/proc_floor"
if [ ! -x "$PROC_FLOOR" ] || [ "$BENCH_DIR/proc-floor/proc_floor.c" -nt "$PROC_FLOOR" ]; then
  mkdir -p "$OUT"
  cc -O2 -o "$PROC_FLOOR" "$BENCH_DIR/proc-floor/proc_floor.c" || die "proc_floor build failed"
fi
HELPER="$(dirname "$AGENT")/qano-sensorsw"
# The history's own measurement, built from this tree's linux preset.
HISTORY_COST="$ROOT/build/linux/vantiro-history-cost"
log "building the history measurement (preset linux, target vantiro-history-cost)"
(cd "$ROOT" && { [ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null; } &&
  cmake --build --preset linux --target vantiro-history-cost >/dev/null) || die "vantiro-history-cost build failed"

HARD=$(ulimit -Hn)
if [ "$HARD" = unlimited ] || [ "$HARD" -ge 8192 ]; then ulimit -n 8192; else ulimit -n "$HARD"; fi
[ "$(ulimit -n)" -ge $((FANOUT_CLIENTS + 200)) ] || die "descriptor limit $(ulimit -n) is too low for $FANOUT_CLIENTS clients"

for port in "$AGENT_PORT" "$NE_PORT" "$FANOUT_PORT" $((PORT_BASE + 3)) $((PORT_BASE + 4)) "$NGINX_PORT" "$FLOOR_TLS_PORT" "$FLOOR_PLAIN_PORT"; do
  portFree "$port" || die "port 127.0.0.1:$port is in use (set BENCH_PORT_BASE)"
done

RUN="$OUT/run"
rm -rf "$RUN"
mkdir -p "$RUN/agent" "$RUN/ne" "$RUN/wrk" "$RUN/nginx/www"
RAW="$RUN/raw.jsonl"
: >"$RAW"
emit() { echo "$1" >>"$RAW"; }

TOKEN=$(shuf -i 100000-999999 -n 1)
cat >"$RUN/agent/config.json" <<EOF
{
  "listen": "127.0.0.1:$AGENT_PORT",
  "token": "$TOKEN",
  "allow_cidrs": ["127.0.0.0/8"],
  "interval_sec": 1
}
EOF

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout "$RUN/ne/key.pem" -out "$RUN/ne/cert.pem" -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || die "openssl could not make the certificate"
cat >"$RUN/ne/web.yml" <<EOF
tls_server_config:
  cert_file: $RUN/ne/cert.pem
  key_file: $RUN/ne/key.pem
EOF

AGENT_URL="https://127.0.0.1:$AGENT_PORT"
NE_URL="https://127.0.0.1:$NE_PORT"
FANOUT_URL="https://127.0.0.1:$FANOUT_PORT"
AUTH="Authorization: Bearer $TOKEN"

# --- start the servers -----------------------------------------------------------------------

log "starting $AGENT service"
PIN_AGENT=()
[ -n "${BENCH_AGENT_CPUS:-}" ] && PIN_AGENT=(taskset -c "$BENCH_AGENT_CPUS")
QUENDLE_CONFIG="$RUN/agent/config.json" "${PIN_AGENT[@]}" "$AGENT" service >"$RUN/agent/stdout.log" 2>"$RUN/agent/stderr.log" </dev/null &
AGENT_PID=$!
waitHttps "$AGENT_URL/health" 20 "$AGENT_PID" || die "the agent did not answer /health (see $RUN/agent/stderr.log)"
waitHttps "$AGENT_URL/v1/metrics" 10 "$AGENT_PID" -H "$AUTH" || die "the agent did not answer /v1/metrics with the pair code"

log "starting prometheus-node-exporter"
prometheus-node-exporter --web.config.file="$RUN/ne/web.yml" --web.listen-address="127.0.0.1:$NE_PORT" \
  --collector.disable-defaults --collector.cpu --collector.stat --collector.loadavg --collector.meminfo \
  --collector.hwmon --collector.thermal_zone >"$RUN/ne/log" 2>&1 </dev/null &
NE_PID=$!
waitHttps "$NE_URL/metrics" 20 "$NE_PID" || die "node_exporter did not answer /metrics (see $RUN/ne/log)"

# Load generators stay off the agent's CPU and off the CPU given to the fan-out server; all of
# them come from the CPUs this script may use, so it can run beside other work under taskset.
AGENT_CPUS=$(statusField "$AGENT_PID" Cpus_allowed_list)
ONLINE=($(expandCpus "$(statusField $$ Cpus_allowed_list)"))
AGENT_CPU_SET=" $(expandCpus "$AGENT_CPUS") "
OTHER=()
for c in "${ONLINE[@]}"; do [[ $AGENT_CPU_SET == *" $c "* ]] || OTHER+=("$c"); done
if [ "${#OTHER[@]}" -ge 3 ]; then
  FANOUT_CPU=${OTHER[0]}
  LOAD_CPUS=$(IFS=,; echo "${OTHER[*]:1}")
  PIN_LOAD=(taskset -c "$LOAD_CPUS")
  PIN_FANOUT=(taskset -c "$FANOUT_CPU")
elif [ "${#OTHER[@]}" -ge 1 ]; then
  # Two CPUs: the servers take turns on the agent's, so the load still has one of its own.
  FANOUT_CPU=${AGENT_CPUS%%[,-]*}
  LOAD_CPUS=$(IFS=,; echo "${OTHER[*]}")
  PIN_LOAD=(taskset -c "$LOAD_CPUS")
  PIN_FANOUT=(taskset -c "$FANOUT_CPU")
  log "two CPUs: the ws server shares CPU $FANOUT_CPU with the agent, load on CPU $LOAD_CPUS"
else
  FANOUT_CPU='' LOAD_CPUS='' PIN_LOAD=() PIN_FANOUT=()
  log "one CPU: load generators are not pinned"
fi

SNAPSHOT=$(curl -sk --max-time 5 -H "$AUTH" "$AGENT_URL/v1/metrics")
MSG_BYTES=$(printf '%s' "$SNAPSHOT" | wc -c)

# nginx serves a copy of the same answer bytes as a static file over TLS, with the agent's own
# certificate, on the agent's CPU (the two are measured in turn).
printf '%s\n' "$SNAPSHOT" >"$RUN/nginx/www/metrics.json"
mkdir -p "$RUN/nginx/tmp"
cat >"$RUN/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $RUN/nginx/nginx.pid;
error_log $RUN/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $RUN/nginx/tmp/body;
  proxy_temp_path $RUN/nginx/tmp/proxy;
  fastcgi_temp_path $RUN/nginx/tmp/fastcgi;
  uwsgi_temp_path $RUN/nginx/tmp/uwsgi;
  scgi_temp_path $RUN/nginx/tmp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $RUN/agent/cert.pem;
    ssl_certificate_key $RUN/agent/key.pem;
    location = /v1/metrics { default_type application/json; alias $RUN/nginx/www/metrics.json; }
  }
}
EOF
log "starting nginx (static copy of the answer, CPU $AGENT_CPUS)"
taskset -c "$AGENT_CPUS" nginx -p "$RUN/nginx" -e "$RUN/nginx/error.log" -c "$RUN/nginx/nginx.conf" >"$RUN/nginx/stdout.log" 2>&1 </dev/null &
NGINX_PID=$!
NGINX_URL="https://127.0.0.1:$NGINX_PORT"
waitHttps "$NGINX_URL/v1/metrics" 10 "$NGINX_PID" || die "nginx did not start (see $RUN/nginx/error.log)"

log "starting the ws fan-out server (message $MSG_BYTES bytes, period 1 s)"
"${PIN_FANOUT[@]}" node "$BENCH_DIR/ws-fanout/server.js" --listen "127.0.0.1:$FANOUT_PORT" \
  --cert "$RUN/ne/cert.pem" --key "$RUN/ne/key.pem" --size "$MSG_BYTES" --period-ms 1000 \
  >"$RUN/fanout.log" 2>&1 </dev/null &
FANOUT_PID=$!
waitHttps "$FANOUT_URL/health" 10 "$FANOUT_PID" || die "the ws fan-out server did not start (see $RUN/fanout.log)"

# The floors: the same message framed once and written to every client, one SSL_write each (what
# any TLS server must pay) and one write() each (the kernel's part alone).
log "starting the fan-out floors (SSL_write and write(), CPU ${FANOUT_CPU:-any})"
"${PIN_FANOUT[@]}" "$FANOUT_FLOOR" --listen "127.0.0.1:$FLOOR_TLS_PORT" --cert "$RUN/ne/cert.pem" --key "$RUN/ne/key.pem" \
  --size "$MSG_BYTES" --period-ms 1000 >"$RUN/floor-tls.log" 2>&1 </dev/null &
FLOOR_TLS_PID=$!
"${PIN_FANOUT[@]}" "$FANOUT_FLOOR" --listen "127.0.0.1:$FLOOR_PLAIN_PORT" --plain \
  --size "$MSG_BYTES" --period-ms 1000 >"$RUN/floor-plain.log" 2>&1 </dev/null &
FLOOR_PLAIN_PID=$!
waitHttps "https://127.0.0.1:$FLOOR_TLS_PORT/health" 10 "$FLOOR_TLS_PID" || die "the TLS fan-out floor did not start (see $RUN/floor-tls.log)"
waitHttps "http://127.0.0.1:$FLOOR_PLAIN_PORT/health" 10 "$FLOOR_PLAIN_PID" || die "the plain fan-out floor did not start (see $RUN/floor-plain.log)"

jsonStr() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }
emit "{\"test\":\"meta\",\"quick\":${BENCH_QUICK:-0},\"reps\":$REPS,\"wrkSec\":$WRK_SEC,\"pollSec\":$POLL_SEC,\"broadcasts\":$BROADCASTS,\
\"agent\":$(jsonStr "$AGENT"),\"agentCpus\":$(jsonStr "$AGENT_CPUS"),\"loadCpus\":$(jsonStr "$LOAD_CPUS"),\"fanoutCpu\":$(jsonStr "$FANOUT_CPU"),\
\"cpuModel\":$(jsonStr "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"),\"cpus\":${#ONLINE[@]},\"kernel\":$(jsonStr "$(uname -r)"),\
\"nodeExporter\":$(jsonStr "$(prometheus-node-exporter --version 2>&1 | head -1)"),\"wrk\":$(jsonStr "$(wrk -v 2>&1 | head -1)"),\
\"node\":$(jsonStr "$(node --version)"),\"ws\":$(jsonStr "$(node -p "require('$BENCH_DIR/node_modules/ws/package.json').version")"),\
\"messageBytes\":$MSG_BYTES,\"loadStart\":$(jsonStr "$(cut -d' ' -f1-3 /proc/loadavg)"),\"snapshot\":$(jsonStr "$SNAPSHOT")}"

# --- 3. idle resident memory -----------------------------------------------------------------

log "idle memory: waiting $IDLE_SEC s"
IDLE_A0=$(cpuNs "$AGENT_PID") IDLE_N0=$(cpuNs "$NE_PID") IDLE_T0=$(nowNs)
sleep "$IDLE_SEC"
IDLE_A1=$(cpuNs "$AGENT_PID") IDLE_N1=$(cpuNs "$NE_PID") IDLE_T1=$(nowNs)
emit "{\"test\":\"idle\",\"wallSec\":$(awk "BEGIN{print ($IDLE_T1-$IDLE_T0)/1e9}"),\
\"agentCpuSec\":$(awk "BEGIN{print ($IDLE_A1-$IDLE_A0)/1e9}"),\"neCpuSec\":$(awk "BEGIN{print ($IDLE_N1-$IDLE_N0)/1e9}")}"
for i in 1 2 3; do
  emit "{\"test\":\"rss\",\"server\":\"agent\",\"kib\":$(statusField "$AGENT_PID" VmRSS | awk '{print $1}')}"
  emit "{\"test\":\"rss\",\"server\":\"ne\",\"kib\":$(statusField "$NE_PID" VmRSS | awk '{print $1}')}"
  sleep 1
done

# --- 1. request cost with wrk ----------------------------------------------------------------

# wrk with its connections spread over SRC_ADDRS loopback source addresses.
WRK=(env BENCH_SRC_ADDRS="$SRC_ADDRS" LD_PRELOAD="$SRC_SHIM" wrk)

wrkRun() { # server conns rep [case]   server: agent, agent-processes, nginx or ne; case: a label
  local server=$1 conns=$2 rep=$3 kase=${4:-nosensor} url pid threads file c0 c1 t0 t1
  local hdr=()
  case $server in
    agent) url="$AGENT_URL/v1/metrics" pid=$AGENT_PID hdr=(-H "$AUTH") ;;
    agent-processes) url="$AGENT_URL/v1/processes" pid=$AGENT_PID hdr=(-H "$AUTH") ;;
    # As Prometheus scrapes: the code as a Bearer header, gzip accepted.
    agent-scrape) url="$AGENT_URL/metrics" pid=$AGENT_PID hdr=(-H "$AUTH" -H "Accept-Encoding: gzip") ;;
    nginx) url="$NGINX_URL/v1/metrics" pid=$NGINX_PID ;;
    *) url="$NE_URL/metrics" pid=$NE_PID ;;
  esac
  threads=$(( conns < 4 ? conns : 4 ))
  file="$RUN/wrk/$server-$kase-c$conns-r$rep.txt"
  c0=$(cpuTicks "$pid") t0=$(nowNs)
  bounded $((WRK_SEC + 30)) "${PIN_LOAD[@]}" "${WRK[@]}" -t"$threads" -c"$conns" -d"${WRK_SEC}s" --timeout 10s --latency \
    "${hdr[@]}" "$url" >"$file" 2>&1 || die "wrk failed against $server (see $file)"
  c1=$(cpuTicks "$pid") t1=$(nowNs)
  emit "{\"test\":\"wrk\",\"server\":\"$server\",\"case\":\"$kase\",\"conns\":$conns,\"rep\":$rep,\"cpuSec\":$(awk "BEGIN{print ($c1-$c0)/$CLK_TCK}"),\
\"wallSec\":$(awk "BEGIN{print ($t1-$t0)/1e9}"),\"file\":$(jsonStr "$file")}"
}

log "warming up both servers"
bounded 20 "${PIN_LOAD[@]}" wrk -t2 -c4 -d1s -H "$AUTH" "$AGENT_URL/v1/metrics" >/dev/null 2>&1 || die "warm-up against the agent failed"
bounded 20 "${PIN_LOAD[@]}" wrk -t2 -c4 -d1s -H "$AUTH" -H "Accept-Encoding: gzip" "$AGENT_URL/metrics" >/dev/null 2>&1 ||
  die "warm-up against the agent's /metrics failed"
bounded 20 "${PIN_LOAD[@]}" wrk -t2 -c4 -d1s "$NE_URL/metrics" >/dev/null 2>&1 || die "warm-up against node_exporter failed"
bounded 20 "${PIN_LOAD[@]}" wrk -t2 -c4 -d1s "$NGINX_URL/v1/metrics" >/dev/null 2>&1 || die "warm-up against nginx failed"

STREAM_ONLY=0 SCRAPE_ONLY=0
[ "${BENCH_ONLY:-}" = stream ] && STREAM_ONLY=1
[ "${BENCH_ONLY:-}" = scrape ] && SCRAPE_ONLY=1
# The history alone: every other step is left out.
[ "${BENCH_ONLY:-}" = history ] && STREAM_ONLY=1 SCRAPE_ONLY=1
# The collector's first sample, which /metrics answers from, comes one interval after the start.
waitHttps "$AGENT_URL/metrics" 10 "$AGENT_PID" -H "$AUTH" || die "the agent did not answer /metrics"
for i in $(seq 50); do
  curl -sk --max-time 2 -H "$AUTH" "$AGENT_URL/metrics" | grep -q '^vantiro_memory_total_bytes ' && break
  sleep 0.1
done
[ "$STREAM_ONLY" = 1 ] || for rep in $(seq "$REPS"); do
  for conns in 1 16; do
    log "wrk: ${conns} connection(s), ${WRK_SEC} s, repetition $rep of $REPS"
    wrkRun agent "$conns" "$rep"
    wrkRun agent-scrape "$conns" "$rep"
    [ "$SCRAPE_ONLY" = 1 ] && continue
    wrkRun nginx "$conns" "$rep"
    wrkRun ne "$conns" "$rep"
  done
done

# --- 1b. with a sensor: the real helper over a fake sysfs tree ----------------------------------

# The agent finds a helper that answers on its port; one that appears is picked up by the next
# refresh of its temperature cache, after at most the 30 s pause of a failing source.
sensorCase() {
  local sys="$RUN/sensor-sysfs/class/hwmon" i
  mkdir -p "$sys/hwmon0" "$sys/hwmon1"
  echo acpitz >"$sys/hwmon0/name"; echo 27800 >"$sys/hwmon0/temp1_input"
  echo coretemp >"$sys/hwmon1/name"; echo "Package id 0" >"$sys/hwmon1/temp1_label"; echo 61250 >"$sys/hwmon1/temp1_input"
  "${PIN_LOAD[@]}" "$HELPER" --port "$HELPER_PORT" --sysfs "$RUN/sensor-sysfs" >"$RUN/helper.log" 2>&1 </dev/null &
  HELPER_PID=$!
  for i in $(seq 450); do
    curl -sk --max-time 2 -H "$AUTH" "$AGENT_URL/v1/metrics" | grep -q '"temp_source":"package"' && break
    alive "$HELPER_PID" || { log "the sensor helper ended (see $RUN/helper.log)"; return 1; }
    sleep 0.1
  done
  curl -sk --max-time 2 -H "$AUTH" "$AGENT_URL/v1/metrics" | grep -q '"temp_source":"package"' || { log "the agent found no reading within 45 s"; return 1; }
  emit "{\"test\":\"sensorFound\",\"sec\":$(awk "BEGIN{print $i/10}")}"
  for rep in $(seq "$REPS"); do
    for conns in 1 16; do
      log "wrk with a sensor: ${conns} connection(s), ${WRK_SEC} s, repetition $rep of $REPS"
      wrkRun agent "$conns" "$rep" sensor
    done
  done
  stopPid "$HELPER_PID" TERM
  HELPER_PID=''
}
if [ "$STREAM_ONLY" = 0 ] && [ "$SCRAPE_ONLY" = 0 ]; then
  if [ ! -x "$HELPER" ]; then log "no sensor helper at $HELPER: with-sensor rows left out"
  elif ! portFree "$HELPER_PORT"; then log "127.0.0.1:$HELPER_PORT is taken: with-sensor rows left out"
  else sensorCase || log "with-sensor rows left out"; fi
fi

# --- 1c. the process list against reading the same /proc files, and ps ---------------------------

if [ "$STREAM_ONLY" = 0 ] && [ "$SCRAPE_ONLY" = 0 ]; then
  for rep in $(seq "$REPS"); do
    log "process list: agent ${WRK_SEC} s at 1 connection, floor and ps on CPU $AGENT_CPUS, repetition $rep of $REPS"
    wrkRun agent-processes 1 "$rep"
    emit "{\"test\":\"procFloor\",\"rep\":$rep,\"procs\":$(ls /proc | grep -c '^[0-9]'),\"result\":$(taskset -c "$AGENT_CPUS" "$PROC_FLOOR" --listings $((WRK_SEC * 50)))}"
    emit "{\"test\":\"procPs\",\"rep\":$rep,\"result\":$(taskset -c "$AGENT_CPUS" "$PROC_FLOOR" --ps $((WRK_SEC * 10)))}"
  done
fi

# --- 2. one polling client (plus one stream client for the agent) ------------------------------

pollRun() { # server rep
  local server=$1 rep=$2 out
  local args=()
  if [ "$server" = agent ]; then
    args=(--url "$AGENT_URL/v1/metrics" --auth "$TOKEN" --pid "$AGENT_PID" --ws "wss://127.0.0.1:$AGENT_PORT/ws?token=$TOKEN")
  else
    args=(--url "$NE_URL/metrics" --pid "$NE_PID")
  fi
  out="$RUN/poll-$server-r$rep.json"
  bounded $((POLL_SEC + 30)) "${PIN_LOAD[@]}" node "$BENCH_DIR/clients/poll.js" --seconds "$POLL_SEC" \
    --clk-tck "$CLK_TCK" "${args[@]}" >"$out" || die "polling client failed against $server: $(cat "$out")"
  emit "{\"test\":\"poll\",\"server\":\"$server\",\"rep\":$rep,\"result\":$(cat "$out")}"
}

[ "$STREAM_ONLY" = 1 ] || [ "$SCRAPE_ONLY" = 1 ] || for rep in $(seq "$REPS"); do
  log "polling: ${POLL_SEC} s per server, repetition $rep of $REPS"
  pollRun agent "$rep"
  pollRun ne "$rep"
done

# --- 4. one broadcast to 1000 TLS WebSocket clients ---------------------------------------------

fanoutRun() { # server rep
  local server=$1 rep=$2 out url pid
  case "$server" in
    agent) url="wss://127.0.0.1:$AGENT_PORT/ws?token=$TOKEN" pid=$AGENT_PID ;;
    ws) url="wss://127.0.0.1:$FANOUT_PORT/ws" pid=$FANOUT_PID ;;
    floor-tls) url="wss://127.0.0.1:$FLOOR_TLS_PORT/ws" pid=$FLOOR_TLS_PID ;;
    floor-plain) url="ws://127.0.0.1:$FLOOR_PLAIN_PORT/ws" pid=$FLOOR_PLAIN_PID ;;
  esac
  out="$RUN/fanout-$server-r$rep.json"
  bounded $((BROADCASTS + 90)) "${PIN_LOAD[@]}" node "$BENCH_DIR/clients/ws-load.js" --recv "$WS_RECV" --url "$url" \
    --clients "$FANOUT_CLIENTS" --broadcasts "$BROADCASTS" --period-ms 1000 \
    --pid "$pid" >"$out" || die "fan-out load client failed against $server: $(cat "$out")"
  emit "{\"test\":\"fanout\",\"server\":\"$server\",\"rep\":$rep,\"result\":$(cat "$out")}"
  sleep 2 # let the server drop the closed connections before the next run
}

[ "$SCRAPE_ONLY" = 1 ] || for rep in $(seq "$REPS"); do
  log "fan-out: $FANOUT_CLIENTS clients, $BROADCASTS broadcasts per server, repetition $rep of $REPS"
  fanoutRun agent "$rep"
  fanoutRun ws "$rep"
  fanoutRun floor-tls "$rep"
  fanoutRun floor-plain "$rep"
done

# --- 6. what one stream client costs, on fresh servers ----------------------------------------

COST_AGENT_PORT=$((PORT_BASE + 3))
COST_WS_PORT=$((PORT_BASE + 4))
costRun() { # server rep
  local server=$1 rep=$2 out pid url
  if [ "$server" = agent ]; then
    mkdir -p "$RUN/cost-agent"
    sed "s/127.0.0.1:$AGENT_PORT/127.0.0.1:$COST_AGENT_PORT/" "$RUN/agent/config.json" >"$RUN/cost-agent/config.json"
    # The agent pins itself to the first CPU it may use: give it the ws server's.
    QUENDLE_CONFIG="$RUN/cost-agent/config.json" "${PIN_FANOUT[@]}" "$AGENT" service \
      >"$RUN/cost-agent/stdout.log" 2>"$RUN/cost-agent/stderr.log" </dev/null &
    pid=$!
    waitHttps "https://127.0.0.1:$COST_AGENT_PORT/health" 20 "$pid" || die "the fresh agent did not start"
    url="wss://127.0.0.1:$COST_AGENT_PORT/ws?token=$TOKEN"
  else
    "${PIN_FANOUT[@]}" node "$BENCH_DIR/ws-fanout/server.js" --listen "127.0.0.1:$COST_WS_PORT" \
      --cert "$RUN/ne/cert.pem" --key "$RUN/ne/key.pem" --size "$MSG_BYTES" --period-ms 1000 \
      >"$RUN/cost-ws.log" 2>&1 </dev/null &
    pid=$!
    waitHttps "https://127.0.0.1:$COST_WS_PORT/health" 10 "$pid" || die "the fresh ws server did not start"
    url="wss://127.0.0.1:$COST_WS_PORT/ws"
  fi
  CHILD_SERVER=$pid
  sleep 2 # both settle after start-up before the idle figure
  out="$RUN/cost-$server-r$rep.json"
  bounded 180 "${PIN_LOAD[@]}" node "$BENCH_DIR/clients/ws-cost.js" --url "$url" --pid "$pid" \
    --clients "$FANOUT_CLIENTS" >"$out" || die "stream cost client failed against $server: $(cat "$out")"
  emit "{\"test\":\"cost\",\"server\":\"$server\",\"rep\":$rep,\"result\":$(cat "$out")}"
  if [ "$server" = agent ]; then stopPid "$pid" INT; else stopPid "$pid" TERM; fi
  CHILD_SERVER=''
}

[ "$SCRAPE_ONLY" = 1 ] || for rep in $(seq "$REPS"); do
  log "stream cost: open time, memory per client and after they leave, fresh servers, repetition $rep of $REPS"
  costRun agent "$rep"
  costRun ws "$rep"
done

# --- 9. the collector's history: a full hour's memory and the answer's cost --------------------

# A full ring needs an hour of ticks: vantiro-history-cost fills the agent's own ring and route
# with an hour at one sample a second in a process of its own, on the agent's CPU, and answers it.
log "history: a full hour's ring and its answers (vantiro-history-cost on CPU $AGENT_CPUS)"
HISTORY_REQUESTS=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 20 || echo 100)
HISTORY=$(taskset -c "$AGENT_CPUS" "$HISTORY_COST" --requests "$HISTORY_REQUESTS") || die "vantiro-history-cost failed"
emit "{\"test\":\"history\",\"result\":$HISTORY}"
# The running agent's own history, as far as it filled during the run.
HIST_PLAIN=$(curl -sk --max-time 10 -H "$AUTH" -o "$RUN/history.json" -w '%{size_download} %{time_total}' "$AGENT_URL/v1/metrics/history")
HIST_GZIP=$(curl -sk --max-time 10 -H "$AUTH" -H 'Accept-Encoding: gzip' -o /dev/null -w '%{size_download} %{time_total}' "$AGENT_URL/v1/metrics/history")
emit "{\"test\":\"historyLive\",\"samples\":$(grep -o '"ts":' "$RUN/history.json" | wc -l),\"plainBytes\":${HIST_PLAIN%% *},\
\"plainSec\":${HIST_PLAIN##* },\"gzipBytes\":${HIST_GZIP%% *},\"gzipSec\":${HIST_GZIP##* }}"

# --- 10. idle connections from the paired client's own address --------------------------------

# The flood and the probe both come from 127.0.0.1, the address the paired client uses here; the
# probe opens a fresh connection (no session resumed) 20 times a second while the flood runs.
sameAddrRun() { # kind rate rep
  local kind=$1 rate=$2 rep=$3 flood probe
  flood="$RUN/sameaddr-$kind-r$rep-flood.json" probe="$RUN/sameaddr-$kind-r$rep-probe.json"
  timeout --kill-after=5 $((SAME_SEC + 20)) "${PIN_LOAD[@]}" node "$BENCH_DIR/clients/same-address.js" --role flood \
    --host 127.0.0.1 --port "$AGENT_PORT" --from 127.0.0.1 --kind "$kind" --rate "$rate" \
    --seconds $((SAME_SEC + 2)) >"$flood" &
  FLOOD_PID=$!
  sleep 1
  bounded $((SAME_SEC + 20)) "${PIN_LOAD[@]}" node "$BENCH_DIR/clients/same-address.js" --role probe \
    --host 127.0.0.1 --port "$AGENT_PORT" --from 127.0.0.1 --auth "$TOKEN" --seconds "$SAME_SEC" >"$probe" ||
    die "same-address probe failed ($kind): $(cat "$probe")"
  wait "$FLOOD_PID" || die "same-address flood failed ($kind): $(cat "$flood")"
  FLOOD_PID=''
  emit "{\"test\":\"sameaddr\",\"kind\":\"$kind\",\"rate\":$rate,\"rep\":$rep,\"flood\":$(cat "$flood"),\"probe\":$(cat "$probe")}"
  sleep 2 # the agent drops what the flood left before the next run
}

[ "$STREAM_ONLY" = 1 ] || [ "$SCRAPE_ONLY" = 1 ] || for rep in $(seq "$REPS"); do
  log "same address: idle TCP at 1000/s, then idle TLS handshakes at 50/s, ${SAME_SEC} s each, repetition $rep of $REPS"
  sameAddrRun tcp 1000 "$rep"
  sameAddrRun tls 50 "$rep"
done

# --- one core --------------------------------------------------------------------------------

THREAD_CPUS=$(for t in /proc/"$AGENT_PID"/task/*; do awk '$1 == "Cpus_allowed_list:" {print $2}' "$t/status"; done | sort -u | paste -sd' ')
emit "{\"test\":\"affinity\",\"process\":$(jsonStr "$AGENT_CPUS"),\"threads\":$(jsonStr "$THREAD_CPUS"),\
\"threadCount\":$(statusField "$AGENT_PID" Threads),\"loadEnd\":$(jsonStr "$(cut -d' ' -f1-3 /proc/loadavg)")}"
alive "$AGENT_PID" || die "the agent ended during the run"

node "$BENCH_DIR/report.js" "$RAW" >"$OUT/results.txt" || { cat "$OUT/results.txt"; die "report failed"; }
cat "$OUT/results.txt"
log "results written to $OUT/results.txt (raw figures in $RUN)"
