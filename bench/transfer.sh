#!/usr/bin/env bash
# Benchmark of the Desktop file transfer: a 512 MiB HTTPS download and upload
# through `vantiro service` against nginx serving the same file and taking the
# same body as a PUT, both on 127.0.0.1 with the same EC P-256 certificate.
#
# Usage: bench/transfer.sh [--agent PATH] [--out DIR]
#   --agent PATH  the agent executable (default build/linux/vantiro, built with the linux preset if missing)
#   --out DIR     where transfer.txt and the raw figures go (default bench/out)
# Environment: BENCH_QUICK=1 one repetition of each; BENCH_PORT_BASE=N ports N+10 (agent) and N+11 (nginx);
#              BENCH_NGINX_NICE=N runs nginx at niceness N (default: the niceness the agent gives itself).
# CPUs: the servers take turns on the last CPU of the script's affinity, curl gets the rest,
#   e.g. `taskset -c 11,12 bench/transfer.sh`.
# Every process the script starts is stopped when it ends, also on failure or Ctrl-C.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
. "$BENCH_DIR/lib.sh"
BENCH_TAG=transfer
ROOT=$(cd "$BENCH_DIR/.." && pwd)
AGENT="$ROOT/build/linux/vantiro"
OUT="$BENCH_DIR/out"
benchArgs 13 "$@"
REPS=5
[ "${BENCH_QUICK:-0}" = 1 ] && REPS=1
PORT_BASE=${BENCH_PORT_BASE:-18787}
AGENT_PORT=$((PORT_BASE + 10))
NGINX_PORT=$((PORT_BASE + 11))
SIZE=$((512 * 1024 * 1024))
CLK_TCK=$(getconf CLK_TCK)

. "$ROOT/scripts/servers.sh"
for tool in nginx curl sha256sum taskset timeout; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/setup.sh unpacks nginx)"
done

AGENT_PID='' NGINX_PID=''
cleanup() { trap - EXIT INT TERM; stopPid "$AGENT_PID" INT; stopPid "$NGINX_PID" QUIT; }
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

niceOf() { local s; s=$(<"/proc/$1/stat"); s=${s##*) }; set -- $s; echo "${17}"; }
statusKb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
waitHttps() { # url pid
  local i
  for i in $(seq 200); do
    curl -sk -o /dev/null --max-time 2 "$1" && return 0
    alive "$2" || return 1
    sleep 0.1
  done
  return 1
}

# The servers take turns on the last CPU of this script's affinity (run it as
# `taskset -c 11,12 bench/transfer.sh`), the client and the checks get the others.
read -ra CPUS <<<"$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | tr '\n' ' ')"
[ "${#CPUS[@]}" -ge 2 ] || die "needs at least 2 CPUs (server, client)"
SERVER_CPU=${CPUS[-1]}
CLIENT_CPUS=$(IFS=,; echo "${CPUS[*]:0:${#CPUS[@]}-1}")

if [ ! -x "$AGENT" ]; then
  [ "$AGENT" = "$ROOT/build/linux/vantiro" ] || die "agent $AGENT not found"
  (cd "$ROOT" && cmake --preset linux >/dev/null && cmake --build --preset linux --target vantiro) || die "agent build failed"
fi
for port in "$AGENT_PORT" "$NGINX_PORT"; do portFree "$port" || die "port 127.0.0.1:$port is in use"; done

RUN="$OUT/transfer"
[ -n "$OUT" ] && [ "$RUN" != / ] || die "bad output folder"
rm -rf "$RUN"
mkdir -p "$RUN/agent/home" "$RUN/nginx/www/dl" "$RUN/nginx/www/up" "$RUN/nginx/tmp" "$RUN/client"
TOKEN=$(shuf -i 100000-999999 -n 1)
printf '{"listen": "127.0.0.1:%s", "token": "%s", "allow_cidrs": ["127.0.0.1/32"], "interval_sec": 1}\n' \
  "$AGENT_PORT" "$TOKEN" >"$RUN/agent/config.json"

log "making a 512 MiB file of random bytes"
head -c "$SIZE" /dev/urandom >"$RUN/client/src.bin"
SRC_SUM=$(taskset -c "$CLIENT_CPUS" sha256sum "$RUN/client/src.bin" | cut -d' ' -f1)

log "starting the agent on CPU $SERVER_CPU"
HOME="$RUN/agent/home" QUENDLE_CONFIG="$RUN/agent/config.json" taskset -c "$SERVER_CPU" "$AGENT" service \
  >"$RUN/agent/stdout.log" 2>"$RUN/agent/stderr.log" </dev/null &
AGENT_PID=$!
waitHttps "https://127.0.0.1:$AGENT_PORT/health" "$AGENT_PID" || die "the agent did not answer (see $RUN/agent/stderr.log)"
DESK="$RUN/agent/home/Desktop"
mkdir -p "$DESK"
cp "$RUN/client/src.bin" "$DESK/dl.bin"
cp "$RUN/client/src.bin" "$RUN/nginx/www/dl/dl.bin"

# The certificate the agent made for itself serves nginx too.
N="$RUN/nginx"
cat >"$N/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $N/error.log;
pid $N/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $N/tmp;
  proxy_temp_path $N/tmp;
  fastcgi_temp_path $N/tmp;
  uwsgi_temp_path $N/tmp;
  scgi_temp_path $N/tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $RUN/agent/cert.pem;
    ssl_certificate_key $RUN/agent/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $N/www;
    client_max_body_size 513m;
    location /up/ { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
# nginx runs at the niceness the agent gave itself unless told otherwise.
NGINX_NICE=${BENCH_NGINX_NICE:-$(niceOf "$AGENT_PID")}
log "starting nginx on CPU $SERVER_CPU at nice $NGINX_NICE"
nice -n "$NGINX_NICE" taskset -c "$SERVER_CPU" nginx -c "$N/nginx.conf" -p "$N" -e "$N/error.log" &
NGINX_PID=$!
waitHttps "https://127.0.0.1:$NGINX_PORT/none" "$NGINX_PID" || die "nginx did not answer (see $N/error.log)"

sleep 2
IDLE_RSS=$(statusKb "$AGENT_PID" VmRSS)

RAW="$RUN/raw.txt"
: >"$RAW"
# One transfer; prints "seconds server-cpu-seconds ok|BAD" (BAD: the bytes differ).
measure() { # who direction
  local who=$1 dir=$2 pid url t0 t1 secs sum stored
  if [ "$who" = agent ]; then pid=$AGENT_PID; else pid=$NGINX_PID; fi
  # The upload before left 512 MiB of dirty pages: written back now, they
  # do not weigh on whichever server comes next.
  sync
  t0=$(cpuTicks "$pid")
  if [ "$dir" = download ]; then
    if [ "$who" = agent ]; then
      url="https://127.0.0.1:$AGENT_PORT/v1/files/download?name=dl.bin"
    else
      url="https://127.0.0.1:$NGINX_PORT/dl/dl.bin"
    fi
    rm -f "$RUN/client/down.bin"
    secs=$(timeout 300 taskset -c "$CLIENT_CPUS" curl -sk --fail -H "Authorization: Bearer $TOKEN" \
      -w '%{time_total}' -o "$RUN/client/down.bin" "$url")
    t1=$(cpuTicks "$pid")
    sum=$(taskset -c "$CLIENT_CPUS" sha256sum "$RUN/client/down.bin" | cut -d' ' -f1)
  else
    if [ "$who" = agent ]; then
      rm -f "$DESK/up.bin"
      secs=$(timeout 300 taskset -c "$CLIENT_CPUS" curl -sk --fail -X POST -H "Authorization: Bearer $TOKEN" \
        -w '%{time_total}' -o /dev/null -T "$RUN/client/src.bin" \
        "https://127.0.0.1:$AGENT_PORT/v1/files/upload?name=up.bin")
      stored="$DESK/up.bin"
    else
      rm -f "$N/www/up/up.bin"
      secs=$(timeout 300 taskset -c "$CLIENT_CPUS" curl -sk --fail -w '%{time_total}' -o /dev/null \
        -T "$RUN/client/src.bin" "https://127.0.0.1:$NGINX_PORT/up/up.bin")
      stored="$N/www/up/up.bin"
    fi
    t1=$(cpuTicks "$pid")
    sum=$(taskset -c "$CLIENT_CPUS" sha256sum "$stored" | cut -d' ' -f1)
  fi
  local ok=ok
  [ "$sum" = "$SRC_SUM" ] || ok=BAD
  echo "$secs $(awk -v d=$((t1 - t0)) -v h="$CLK_TCK" 'BEGIN { printf "%.2f", d / h }') $ok"
}

for rep in $(seq "$REPS"); do
  for dir in download upload; do
    for who in agent nginx; do
      r=$(measure "$who" "$dir")
      log "$who $dir #$rep: $r"
      echo "$who $dir $r" >>"$RAW"
    done
  done
done
PEAK_RSS=$(statusKb "$AGENT_PID" VmHWM)

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
fig() { awk -v w="$1" -v d="$2" -v f="$3" '$1 == w && $2 == d { print $f }' "$RAW" | median; }
{
  printf "Desktop transfer, 512 MiB over HTTPS on 127.0.0.1, %d repetition(s), medians; server CPU %s (nginx nice %s), client CPU %s; load %s\n" \
    "$REPS" "$SERVER_CPU" "$NGINX_NICE" "$CLIENT_CPUS" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-30s %10s %10s %8s  %-16s %s\n' row agent nginx ratio goal verdict
  for dir in download upload; do
    awk -v d="$dir" -v as="$(fig agent "$dir" 3)" -v ns="$(fig nginx "$dir" 3)" \
      -v ac="$(fig agent "$dir" 4)" -v nc="$(fig nginx "$dir" 4)" 'BEGIN {
      am = 512 / as; nm = 512 / ns; ag = ac * 2; ng = nc * 2
      r1 = am / nm; r2 = (ng > 0) ? ag / ng : 0
      printf "%-30s %10.0f %10.0f %8.2f  %-16s %s\n", d " MiB/s", am, nm, r1, ">= 0.8", (r1 >= 0.8 ? "PASS" : "MISS")
      printf "%-30s %10.2f %10.2f %8.2f  %-16s %s\n", d " server CPU-s per GiB", ag, ng, r2, "<= 1.25", (r2 <= 1.25 ? "PASS" : "MISS")
    }'
  done
  bad=$(grep -c BAD "$RAW" || true)
  printf '%-30s %10s %10s %8s  %-16s %s\n' "stored and received identical" "$([ "$bad" = 0 ] && echo yes || echo "no: $bad")" \
    "" "" "every run" "$([ "$bad" = 0 ] && echo PASS || echo MISS)"
  printf '%-30s %10s %10s %8s  %-16s %s\n' "agent VmRSS idle, peak (KiB)" "$IDLE_RSS" "$PEAK_RSS" "" "peak < idle+8MiB" \
    "$([ $((PEAK_RSS - IDLE_RSS)) -lt 8192 ] && echo PASS || echo MISS)"
  echo "per run (who, direction, seconds, server CPU-seconds, bytes):"
  sed 's/^/  /' "$RAW"
} | tee "$OUT/transfer.txt"
