#!/usr/bin/env bash
# End to end: /metrics as Prometheus sees it. The agent runs the way users run
# it (MODE tray: no argument; service) with the fake NVML library answering
# for three GPUs whose names hold quotes, a backslash and a line feed. A gzip
# answer must decompress and pass `promtool check metrics`; then Debian's
# prometheus, on loopback with storage in the work folder, scrapes it over
# TLS (the agent's own cert.pem in a bundle with another PC's, as for a
# fleet) with the pair code, and its HTTP API must hold the sample's values,
# while a job with a wrong code shows the target down with a 401. The alert
# rules of docs/prometheus-rules.yml are checked and loaded too.
# Usage: prometheus.sh [--wine] tray|service VANTIRO FAKE_NVML_LIBRARY
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/servers.sh"

runner=()
if [ "${1:-}" = "--wine" ]; then
  runner=(wine)
  shift
fi
mode=$1 bin=$2 nvml=$3
rules="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/docs/prometheus-rules.yml"
work=$(mktemp -d)
agent_pid='' prom_pid=''

# stop PID SIGNAL: the signal, up to 10 s for the end, then SIGKILL.
stop() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "-$2" "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$prom_pid" TERM
  stop "$agent_pid" "$([ "$mode" = tray ] && echo TERM || echo INT)"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in qano.log err prometheus.log; do
    [ -s "$work/$f" ] && tail -n 20 "$work/$f" | sed "s/^/  $f: /" >&2
  done
  exit 1
}

for tool in prometheus promtool curl python3 openssl; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
case "$mode" in tray | service) ;; *) fail "mode '$mode': tray or service" ;; esac

exe="$work/$(basename "$bin")"
cp "$bin" "$exe"
# The fake NVML where the agent looks for the real one: nvml.dll beside the
# program (System32 holds none in the test's prefix), libnvidia-ml.so.1 on
# the library path.
agent_env=(FAKE_NVML_COUNT=3)
if [ ${#runner[@]} -gt 0 ]; then
  cp "$nvml" "$work/nvml.dll"
else
  mkdir -p "$work/lib"
  cp "$nvml" "$work/lib/libnvidia-ml.so.1"
  agent_env+=("LD_LIBRARY_PATH=$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}")
  # Autostart entry, instance lock and Desktop stay in the work folder.
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  agent_env+=("HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" "XDG_RUNTIME_DIR=$work/run")
fi
# The tray writes out the sensor helper unless one is there; a stand-in,
# since the real one would bind the fixed port 127.0.0.1:8788.
if [ "$mode" = tray ]; then
  [ ${#runner[@]} -eq 0 ] || fail "the tray under Wine needs a display; run service there"
  mkdir -p "$work/lhm"
  printf '#!/bin/sh\nexit 0\n' >"$work/lhm/qano-sensorsw"
  chmod 755 "$work/lhm/qano-sensorsw"
fi
port=$(free_port)
[ -n "$port" ] || fail "no free port"
paired_config "$work/config.json" "$port" '"interval_sec": 1'
code=482913
agent="https://127.0.0.1:$port"

args=()
[ "$mode" = service ] && args=(service)
env "${agent_env[@]}" "${runner[@]}" "$exe" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null &
agent_pid=$!
for _ in $(seq 1 300); do
  [ "$(curl -sk --max-time 2 -o /dev/null -w '%{http_code}' "$agent/health" || true)" = 200 ] && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended by itself"
  sleep 0.1
done
[ "$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "$agent/health" || true)" = 200 ] || fail "no /health in 30 s"

# The collector's first tick comes one interval after the start.
scrape() { curl -sk --max-time 10 -H "Authorization: Bearer $code" "$@" "$agent/metrics"; }
for _ in $(seq 1 200); do
  scrape | grep -q '^vantiro_memory_total_bytes ' && break
  sleep 0.1
done
scrape -H 'Accept-Encoding: gzip' -D "$work/head" -o "$work/body.gz" || fail "scrape with gzip"
grep -qi '^content-encoding: gzip' "$work/head" || fail "no gzip answer: $(cat "$work/head")"
grep -qi '^content-type: text/plain; version=0.0.4; charset=utf-8' "$work/head" || fail "content type: $(cat "$work/head")"
python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1], "rb").read()))' \
  "$work/body.gz" >"$work/metrics.txt" || fail "the gzip answer does not decompress"
grep -q '^vantiro_memory_total_bytes ' "$work/metrics.txt" || fail "no sample in 20 s: $(cat "$work/metrics.txt")"
lint=$(promtool check metrics <"$work/metrics.txt" 2>&1) || fail "promtool: $lint"
[ -z "$lint" ] || fail "promtool: $lint"
for want in 'vantiro_gpu_load_ratio{gpu="0",name="Fake \"Quoted\" GPU"} 0.3' \
  'vantiro_gpu_temperature_celsius{gpu="1",name="Back\\slash\nNew line"} 51' \
  'vantiro_alert_active{alert="gpu_temp",gpu="2"} 0'; do
  grep -qxF "$want" "$work/metrics.txt" || fail "no line '$want' in: $(cat "$work/metrics.txt")"
done
total_mb=$(curl -sk --max-time 10 -H "Authorization: Bearer $code" "$agent/v1/metrics" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["ram"]["total_mb"])') || fail "/v1/metrics"
version=$("${runner[@]}" "$exe" --version | tr -d '\r' | awk '{print $NF}')

# Another PC's certificate in the same bundle: one job trusts a whole fleet.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=other \
  -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null || fail "openssl"
cat "$work/other.pem" "$work/cert.pem" >"$work/agents.pem"
printf -- "- targets: ['127.0.0.1:%s']\n  labels: {pc: e2e}\n" "$port" >"$work/targets.yml"
lint=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules: $lint"
cat >"$work/prometheus.yml" <<YAML
global: {scrape_interval: 1s, scrape_timeout: 1s}
rule_files: ['$rules']
scrape_configs:
  - job_name: vantiro
    scheme: https
    tls_config: {ca_file: '$work/agents.pem', server_name: localhost}
    authorization: {credentials: '$code'}
    file_sd_configs: [{files: ['$work/targets.yml']}]
  - job_name: wrong_code
    scheme: https
    tls_config: {ca_file: '$work/agents.pem', server_name: localhost}
    authorization: {credentials: '111111'}
    static_configs: [{targets: ['127.0.0.1:$port']}]
YAML
prom_port=$(free_port)
[ -n "$prom_port" ] || fail "no free port for prometheus"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 </dev/null &
prom_pid=$!

python3 - "$prom_port" "$total_mb" "$version" <<'PY' || fail "prometheus did not store the agent's values"
import json, sys, time, urllib.parse, urllib.request

port, total_mb, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
api = f"http://127.0.0.1:{port}/api/v1/"

def get(path, **params):
    url = api + path + ("?" + urllib.parse.urlencode(params) if params else "")
    with urllib.request.urlopen(url, timeout=5) as r:
        return json.load(r)["data"]

def query(q):
    return get("query", query=q)["result"]

# The wrong job repeats one code: a single wrong guess, answered 401 each
# time; whenever it is seen once, that counts.
saw_401 = stored_twice = False
deadline = time.monotonic() + 40
while time.monotonic() < deadline and not (saw_401 and stored_twice):
    time.sleep(0.25)
    try:
        for t in get("targets")["activeTargets"]:
            if t["labels"]["job"] == "wrong_code" and t["health"] == "down" and "401" in t["lastError"]:
                saw_401 = True
        r = query('count_over_time(vantiro_memory_total_bytes{job="vantiro"}[1m])')
        stored_twice = bool(r) and float(r[0]["value"][1]) >= 2
    except OSError:
        pass  # not listening yet
assert saw_401, "the wrong code's target never showed down with 401"
assert stored_twice, "fewer than two scrapes stored"

up = query('up{job="vantiro"}')
assert len(up) == 1 and up[0]["value"][1] == "1", up
assert up[0]["metric"]["pc"] == "e2e", up  # the targets file's label
total = query('vantiro_memory_total_bytes{job="vantiro"}')
assert float(total[0]["value"][1]) == total_mb * 1048576, (total, total_mb)
names = {s["metric"]["gpu"]: s["metric"]["name"] for s in query('vantiro_gpu_load_ratio{job="vantiro"}')}
assert names == {"0": 'Fake "Quoted" GPU', "1": "Back\\slash\nNew line", "2": "Plain"}, names
build = query('vantiro_build_info{job="vantiro"}')
assert build[0]["metric"]["version"] == version, (build, version)
rules = {r["name"] for g in get("rules")["groups"] for r in g["rules"]}
assert rules == {"VantiroCPUHot", "VantiroDown"}, rules
PY
# Last: a wrong code counts towards the throttle that Prometheus' own wrong
# job feeds too.
wrong=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer 111111' "$agent/metrics" || true)
[ "$wrong" = 401 ] || [ "$wrong" = 429 ] || fail "a wrong code: $wrong"
echo "prometheus ($mode${runner:+ under wine}): ok"
