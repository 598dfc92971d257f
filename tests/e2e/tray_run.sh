#!/usr/bin/env bash
# End to end (Linux): the no-argument start runs the headless tray, sleeps,
# shuts down and aborts through its listener (fake systemctl and shutdown
# first on PATH), and ends cleanly on SIGTERM and on SIGINT.
# Usage: tray_run.sh path/to/vantiro path/to/vt_fake_tool
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bin=$1 fake=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/qano.log" ] && sed 's/^/  log: /' "$work/qano.log" >&2; exit 1; }

# Autostart entry, instance lock and everything else stay in the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exe="$work/vantiro"
cp "$bin" "$exe"
mkdir -p "$work/fakes"
for tool in systemctl shutdown; do cp "$fake" "$work/fakes/$tool"; done
export PATH="$work/fakes:$PATH"
port=$(free_port)
[ -n "$port" ] || fail "no free port"
paired_config "$work/config.json" "$port"
# A stand-in sensor helper, which extraction keeps: the real one would bind
# the fixed port 127.0.0.1:8788.
mkdir -p "$work/lhm"
printf '#!/bin/sh\nexit 0\n' >"$work/lhm/qano-sensorsw"
chmod 755 "$work/lhm/qano-sensorsw"

# run_until SIGNAL [COMMAND...]: starts the tray, runs COMMAND while it
# listens, then ends it with SIGNAL. A command in $on_start runs right after
# the start, before the listening line is awaited.
on_start=
run_until() {
  local signal=$1
  shift
  "$exe" >"$work/out" 2>"$work/err" </dev/null &
  agent_pid=$!
  [ -z "$on_start" ] || $on_start || fail "after the start: $on_start"
  for _ in $(seq 1 100); do
    grep -q "(pair code ready)" "$work/qano.log" 2>/dev/null && break
    kill -0 "$agent_pid" 2>/dev/null || fail "tray ended by itself"
    sleep 0.1
  done
  grep -q "(pair code ready)" "$work/qano.log" || fail "no listening line"
  [ $# -eq 0 ] || "$@" || fail "while running: $*"
  kill "-$signal" "$agent_pid"
  # Up to 3 s of that go to a sensor start-up still under way.
  for _ in $(seq 1 150); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$agent_pid" 2>/dev/null && fail "still running 15 s after SIG$signal"
  set +e
  wait "$agent_pid"
  local status=$?
  set -e
  agent_pid=
  [ "$status" -eq 0 ] || fail "exit status $status after SIG$signal"
  [ "$(tail -n 1 "$work/qano.log" | sed 's/^.* qano: //')" = "exited cleanly" ] || fail "log does not end with 'exited cleanly'"
}

# The power exchange, then the paired client's session ticket, in the default run mode.
run_until TERM sh -c 'python3 "$1/power_exchange.py" "$2" 482913 "$3" linux && python3 "$1/paired_ticket.py" "$2" 482913' \
  _ "$here" "$port" "$work/fakes"
# The first start wrote the pair and logged its fingerprint, as openssl has it.
fp=$(cert_fingerprint "$work/cert.pem")
grep -q "qano: new certificate fingerprint (SHA-256): $fp$" "$work/qano.log" || fail "no fingerprint line for $fp"
[ "$(grep -c 'fingerprint (SHA-256): ' "$work/qano.log")" = 1 ] || fail "not one fingerprint line"
grep -q "autostart: enabled by default (XDG autostart)" "$work/qano.log" || fail "autostart not seeded"
grep -q "^Exec=\"$exe\"$" "$HOME/.config/autostart/Vantiro.desktop" || fail "autostart entry"
grep -q '"autostart_seeded": true' "$work/config.json" || fail "seeded mark not stored"
: >"$work/qano.log"
run_until INT  # a second start takes the instance lock again
grep -q "autostart: desktop entry → Vantiro" "$work/qano.log" || fail "second start: no migrate line"
grep -q "qano: certificate fingerprint (SHA-256): $fp$" "$work/qano.log" || fail "second start: no fingerprint line"
# A key that does not belong to the certificate, and a code of an earlier
# release: the next start writes a new pair and a new code, announces the
# new fingerprint in the log and prints it with the pair-code notice.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
sed -i 's/"token": "482913"/"token": "abc"/' "$work/config.json"
: >"$work/qano.log"
run_until TERM
new_fp=$(cert_fingerprint "$work/cert.pem")
[ "$new_fp" != "$fp" ] || fail "the new certificate has the old fingerprint"
code=$(sed -n 2p "$work/out")
[ "$(cat "$work/out")" = "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):
$code
certificate fingerprint (SHA-256):
$new_fp" ] || fail "standard output: $(cat "$work/out")"
grep -q "qano: tls: key .*key.pem does not match certificate .*cert.pem; writing a new certificate and key" \
  "$work/qano.log" || fail "no 'tls:' line for a mismatched key"
grep -q "qano: new certificate fingerprint (SHA-256): $new_fp$" "$work/qano.log" ||
  fail "the new certificate's fingerprint is not announced"

# A port another program holds at the start: the tray logs it, tries again
# and serves once the port is free.
: >"$work/qano.log"
hold_port "$port" "$work/holder"
holder=$!
release_port() {
  for _ in $(seq 1 100); do
    grep -q "qano: listen: listen tcp 127.0.0.1:$port: " "$work/qano.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "qano: listen: listen tcp 127.0.0.1:$port: " "$work/qano.log" || { kill "$holder"; return 1; }
  kill "$holder"
  wait "$holder" 2>/dev/null || true
}
# Then, before the exit, the sensor start-up's outcome: logged after the
# exit it would follow "exited cleanly".
health_then_sensors() {
  [ "$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/health")" = 200 ] || return 1
  for _ in $(seq 1 150); do
    grep -q "qano: cpu sensors: package" "$work/qano.log" && break
    sleep 0.1
  done
}
on_start=release_port run_until TERM health_then_sensors
[ "$(grep -c 'qano: listen: ' "$work/qano.log")" = 1 ] || fail "the same listen error logged more than once"
echo "tray run: ok"
