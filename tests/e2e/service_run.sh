#!/usr/bin/env bash
# End to end: "vantiro service" in an empty folder, driven from the outside.
# Usage: service_run.sh [--wine] path/to/vantiro[.exe]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

runner=()
if [ "${1:-}" = "--wine" ]; then
  runner=(wine)
  shift
fi
bin=$1
work=$(mktemp -d)
# The Desktop transfers below land in the Desktop of a HOME of our own (under
# Wine the test command has already given Wine one).
if [ ${#runner[@]} -eq 0 ]; then
  export HOME="$work/home"
  unset XDG_CONFIG_HOME
  mkdir -p "$HOME"
fi
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  agent: /' "$work/err" >&2; exit 1; }

# start_service: runs "service" in the background, logging to $work/err.
start_service() {
  "${runner[@]}" "$exe" service >"$work/out" 2>"$work/err" </dev/null &
  agent_pid=$!
}

# wait_for_log PATTERN: up to 10 s for a line of the agent's log.
wait_for_log() {
  for _ in $(seq 1 100); do
    grep -q "$1" "$work/err" 2>/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# interrupt_expect_exit0 WHAT: Ctrl+C (Wine turns SIGINT into CTRL_C_EVENT)
# must end the agent with status 0 within 7 s.
interrupt_expect_exit0() {
  kill -INT "$agent_pid"
  for _ in $(seq 1 70); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$agent_pid" 2>/dev/null && fail "still running 7 s after the interrupt ($1)"
  set +e
  wait "$agent_pid"
  local status=$?
  set -e
  agent_pid=
  [ "$status" -eq 0 ] || fail "exit status $status after the interrupt ($1)"
}

exe="$work/$(basename "$bin")"
cp "$bin" "$exe"

# A control verb creates config.json with a fresh pair code, then fails: no
# such service is installed (Windows), or there is no service manager (Linux).
set +e
"${runner[@]}" "$exe" uninstall >"$work/out" 2>"$work/err" </dev/null
status=$?
set -e
[ "$status" -eq 1 ] || fail "uninstall exit status $status, want 1"
grep -q "^created .*config.json — pair code (enter same 6 digits in the phone app):" "$work/out" ||
  fail "no creation notice: $(cat "$work/out")"
code=$(sed -n 2p "$work/out" | tr -d '\r')
[[ "$code" =~ ^[1-9][0-9]{5}$ ]] || fail "pair code '$code'"
grep -q '"token": "'"$code"'"' "$work/config.json" || fail "config.json lacks the printed code"
grep -q 'qano: service uninstall: ' "$work/err" || fail "no 'service uninstall:' fatal line"
if [ ${#runner[@]} -eq 0 ]; then
  grep -q 'qano: service uninstall: not supported on this platform' "$work/err" || fail "no 'not supported' cause"
fi

# A broken config.json stops start-up with the fatal line and is left as it was.
cp "$work/config.json" "$work/config.good"
for bad in 'not json' '{"token": 123456}' '{"token": ""}' '{"token": "123456", "allow_cidrs": []}'; do
  printf '%s' "$bad" >"$work/config.json"
  set +e
  "${runner[@]}" "$exe" service >"$work/out" 2>"$work/err" </dev/null
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "service with config '$bad': exit status $status, want 1"
  grep -q 'qano: config: ' "$work/err" || fail "no 'config:' fatal line for '$bad'"
  [ "$(cat "$work/config.json")" = "$bad" ] || fail "config.json changed for '$bad'"
  [ ! -e "$work/cert.pem" ] || fail "TLS files made despite a bad configuration"
done
mv "$work/config.good" "$work/config.json"

# Serve on a free loopback port instead of the default 0.0.0.0:8787, with a
# code of an earlier release, which the start replaces (and says so).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i -e "s/\"listen\": \"0.0.0.0:8787\"/\"listen\": \"127.0.0.1:$port\"/" \
  -e "s/\"token\": \"$code\"/\"token\": \"long-token-of-an-earlier-release\"/" "$work/config.json"
grep -q long-token-of-an-earlier-release "$work/config.json" || fail "no old-style code in config.json"

# A user's own files that end in ".partial" are the user's: every start keeps them.
if [ ${#runner[@]} -eq 0 ]; then
  mkdir -p "$HOME/Desktop"
  echo "my notes" >"$HOME/Desktop/notes.partial"
  echo "my report" >"$HOME/Desktop/report.partial.txt"
fi
user_partials_kept() {
  [ ${#runner[@]} -ne 0 ] && return 0
  [ "$(cat "$HOME/Desktop/notes.partial")" = "my notes" ] || fail "notes.partial is gone or changed ($1)"
  [ "$(cat "$HOME/Desktop/report.partial.txt")" = "my report" ] || fail "report.partial.txt is gone or changed ($1)"
}

start_service
wait_for_log "qano: Vantiro listening https://127.0.0.1:$port" || true
grep -q "Vantiro listening https://127.0.0.1:$port" "$work/err" || fail "no listening line"
user_partials_kept "first start"
[ -s "$work/cert.pem" ] && [ -s "$work/key.pem" ] || fail "cert.pem or key.pem missing"
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} qano: Vantiro listening' "$work/err" ||
  fail "log line format"

# This start wrote the pair (the control verb above made only config.json)
# and a new code: the notice names both, the fingerprint as openssl computes
# it for cert.pem, and the log announces the new certificate.
fp=$(cert_fingerprint "$work/cert.pem")
[[ "$fp" =~ ^([0-9A-F]{2}:){31}[0-9A-F]{2}$ ]] || fail "openssl fingerprint '$fp'"
code=$(sed -n 2p "$work/out" | tr -d '\r')
[[ "$code" =~ ^[1-9][0-9]{5}$ ]] || fail "migrated pair code '$code'"
[ "$(tr -d '\r' <"$work/out")" = "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):
$code
certificate fingerprint (SHA-256):
$fp" ] || fail "standard output at the first serving start: $(cat "$work/out")"
[ "$(grep -c 'fingerprint (SHA-256): ' "$work/err")" = 1 ] || fail "not one fingerprint line in the log"
[ "$(logged_fingerprint "$work/err")" = "$fp" ] || fail "logged fingerprint differs from openssl's $fp"
grep -q "qano: new certificate fingerprint (SHA-256): $fp" "$work/err" || fail "the new certificate is not announced"

health=$(curl -sk --max-time 10 "https://127.0.0.1:$port/health")
host=$(printf '%s' "$health" | python3 -c 'import json,sys; print(json.load(sys.stdin)["hostname"])')
want="{\"app\":\"Vantiro\",\"hostname\":\"$host\",\"ok\":true,\"service\":\"ludrane\"}"
[ "$health" = "$want" ] || fail "health '$health'"
curl -sk --max-time 10 "https://127.0.0.1:$port/health" | od -c | tail -2 | grep -q '\\n' || fail "health has no line feed"

unauth=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/v1/metrics")
[ "$unauth" = 401 ] || fail "metrics without code: $unauth"
metrics=$(curl -sk --max-time 10 -H "Authorization: Bearer $code" "https://127.0.0.1:$port/v1/metrics")
printf '%s' "$metrics" | python3 -c '
import json, sys
m = json.load(sys.stdin)
assert list(m) == ["ts", "cpu", "gpu", "ram", "alerts"], list(m)
assert m["ram"]["total_mb"] > 0, m
assert 0 <= m["cpu"]["usage"] <= 100, m
' || fail "metrics '$metrics'"
# The paired client's session ticket: earned with the code, resumed by new connections.
python3 "$(dirname "${BASH_SOURCE[0]}")/paired_ticket.py" "$port" "$code" || fail "paired ticket"

# Desktop transfers: upload, list, download and progress.
files="https://127.0.0.1:$port/v1/files"
auth=(-H "Authorization: Bearer $code")
head -c 700000 /dev/urandom >"$work/up.bin"
up=$(curl -sk --max-time 30 "${auth[@]}" --data-binary @"$work/up.bin" "$files/upload?name=e2e%20file.bin")
printf '%s' "$up" | python3 -c 'import json,sys; a=json.load(sys.stdin); assert a["ok"] and a["size"] == 700000, a' ||
  fail "upload '$up'"
progress=$(curl -sk --max-time 10 "${auth[@]}" "$files/progress")
printf '%s' "$progress" | python3 -c '
import json, sys
p = json.load(sys.stdin)
assert list(p) == ["active", "name", "direction", "done", "total", "speed_bps", "eta_sec"], p
assert p["active"] and p["direction"] == "upload" and p["done"] == p["total"] == 700000, p
' || fail "progress after upload '$progress'"
list=$(curl -sk --max-time 10 "${auth[@]}" "$files/list")
printf '%s' "$list" | python3 -c '
import json, sys
l = json.load(sys.stdin)
assert {"name": "e2e file.bin", "size": 700000} in l["files"], l
' || fail "list '$list'"
curl -sk --max-time 30 "${auth[@]}" -D "$work/down.head" -o "$work/down.bin" "$files/download?name=e2e%20file.bin" ||
  fail "download"
cmp -s "$work/up.bin" "$work/down.bin" || fail "downloaded bytes differ"
grep -qi '^content-disposition: attachment; filename="e2e file.bin"' "$work/down.head" || fail "download headers"
progress=$(curl -sk --max-time 10 "${auth[@]}" "$files/progress")
[ "$progress" = '{"active":false,"name":"","direction":"","done":0,"total":0,"speed_bps":0,"eta_sec":0}' ] ||
  fail "progress after download '$progress'"
if [ ${#runner[@]} -eq 0 ]; then
  cmp -s "$work/up.bin" "$HOME/Desktop/e2e file.bin" || fail "the upload is not on the Desktop"
  list=$(curl -sk --max-time 10 "${auth[@]}" "$files/list")
  printf '%s' "$list" | python3 -c '
import json, sys
l = json.load(sys.stdin)
assert {"name": "notes.partial", "size": 9} in l["files"], l
' || fail "a user's .partial file is not listed: $list"
fi

interrupt_expect_exit0 "serving"

# A certificate file that holds no certificate (a killed write, a stray edit):
# the start says so, writes a new pair and serves with it.
echo "not a certificate" >"$work/cert.pem"
start_service
wait_for_log "qano: Vantiro listening https://127.0.0.1:$port" || true
grep -q "qano: tls: certificate .*cert.pem does not parse; writing a new certificate and key" "$work/err" ||
  fail "no 'tls:' line for a broken certificate"
grep -q "qano: Vantiro listening https://127.0.0.1:$port" "$work/err" || fail "no listening line after the new pair"
grep -q "BEGIN CERTIFICATE" "$work/cert.pem" || fail "the broken certificate was not replaced"
new_fp=$(cert_fingerprint "$work/cert.pem")
[ "$new_fp" != "$fp" ] || fail "the new certificate has the old fingerprint"
grep -q "qano: new certificate fingerprint (SHA-256): $new_fp" "$work/err" ||
  fail "the new certificate's fingerprint $new_fp is not announced in the log"
[ "$(tr -d '\r' <"$work/out")" = "new certificate written — fingerprint (SHA-256):
$new_fp" ] || fail "the new certificate's fingerprint is not on standard output: $(cat "$work/out")"
health=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/health")
[ "$health" = 200 ] || fail "health with the new pair: $health"
interrupt_expect_exit0 "broken certificate"
user_partials_kept "second start"

# An agent killed mid-upload leaves its partial file; the next start removes
# that one (the held-port start below checks) and no other.
if [ ${#runner[@]} -eq 0 ]; then
  start_service
  wait_for_log "qano: Vantiro listening https://127.0.0.1:$port" || fail "no listening line before the crash"
  python3 -c '
import socket, ssl, sys, time
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
s.sendall(("POST /v1/files/upload?name=crash.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
           "Content-Length: 1000000\r\n\r\n" % sys.argv[2]).encode() + b"c" * 300000)
time.sleep(30)' "$port" "$code" &
  uploader=$!
  for _ in $(seq 1 100); do [ -s "$HOME/Desktop/crash.bin.partial" ] && break; sleep 0.1; done
  [ -s "$HOME/Desktop/crash.bin.partial" ] || { kill "$uploader"; fail "no partial file mid-upload"; }
  kill -KILL "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  agent_pid=
  kill "$uploader" 2>/dev/null || true
  wait "$uploader" 2>/dev/null || true
  [ -e "$HOME/Desktop/crash.bin.partial" ] || fail "the killed upload left no partial file"
fi

# A port another program holds: the run says so, keeps running and tries the
# port again, and serves once the other program has let go of it.
hold_port "$port" "$work/holder"
holder=$!
start_service
wait_for_log "qano: listen error: " || { kill "$holder"; fail "no 'listen error:' line for a held port"; }
# A start that keeps the pair logs its fingerprint and prints nothing.
grep -q "qano: certificate fingerprint (SHA-256): $new_fp" "$work/err" ||
  { kill "$holder"; fail "no fingerprint line for the kept certificate"; }
[ ! -s "$work/out" ] || { kill "$holder"; fail "output for a kept certificate: $(cat "$work/out")"; }
sleep 0.5
kill -0 "$agent_pid" 2>/dev/null || { kill "$holder"; fail "the run ended after a failed listen"; }
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
wait_for_log "qano: Vantiro listening https://127.0.0.1:$port" || fail "no listening line once the port was freed"
user_partials_kept "third start"
if [ ${#runner[@]} -eq 0 ]; then
  [ ! -e "$HOME/Desktop/crash.bin.partial" ] || fail "the killed upload's partial file was not removed"
  grep -q "qano: files: removed 1 unfinished upload(s) of an earlier run" "$work/err" || fail "no removal line"
fi
[ "$(grep -c 'qano: listen error: ' "$work/err")" = 1 ] || fail "the same listen error logged more than once"
health=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/health")
[ "$health" = 200 ] || fail "health once the port was freed: $health"
interrupt_expect_exit0 "held port"
echo "service run: ok"
