#!/usr/bin/env bash
# End to end under Wine with an X display: the built vantiro.exe started with
# no argument shows its notification icon and a notification balloon, answers
# /health, and sleeps, shuts down and aborts through its listener (the fakes
# record the command lines); a second start ends at once with status 0 and
# makes the running one show its balloon again; choosing Exit in its menu
# ends it with status 0, and so does a logoff (WM_ENDSESSION).
# Runs in the Wine prefix and home the test command made, with the fake tools
# first on the Windows PATH.
# Usage: tray_wine.sh VANTIRO_EXE PROBE_EXE FAKE_TOOL_EXE ARTIFACT_DIR
# Exits 77 (skipped) without a display.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bin=$1 probe=$2 fake=$3 out=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -n "${DISPLAY:-}" ] || { echo "skipped: no display"; exit 77; }
work=$(mktemp -d)
agent_pid=
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# Processes that run something from the work folder, should one outlive the
# test (the fake taskkill ends nothing).
ours() {
  # The dot as [.] keeps this grep's own command line from matching.
  grep -laE "$(basename "$work" | sed 's/[.]/[.]/g')" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3 || true
}
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
  local p
  for p in $(ours); do kill -KILL "$p" 2>/dev/null || true; done
  # The first start switched autostart on; no later session of this prefix
  # should find a Run entry pointing at it.
  wine reg delete "$run_key" /v Vantiro /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/qano.log" ] && sed 's/^/  log: /' "$work/qano.log" >&2; exit 1; }

# The fakes answer for every Windows tool; no scheduled task exists.
mkdir -p "$work/fakes" "$out"
for tool in powershell shutdown taskkill schtasks netsh nvidia-smi explorer; do
  cp "$fake" "$work/fakes/$tool.exe"
done
echo "EXIT=1" >"$work/fakes/schtasks.scenario"
export WINEPATH
WINEPATH="$(winepath -w "$work/fakes")"

exe="$work/vantiro.exe"
cp "$bin" "$exe"
# A stand-in sensor helper, which extraction keeps: the real one would bind
# the fixed port 127.0.0.1:8788.
mkdir -p "$work/lhm"
cp "$fake" "$work/lhm/qano-sensorsw.exe"
port=$(free_port)
[ -n "$port" ] || fail "no free port"
paired_config "$work/config.json" "$port"

health() { curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/health" || true; }

# start: the no-argument start, up to 30 s until /health answers.
start() {
  : >"$work/qano.log"
  wine "$exe" >"$work/out" 2>"$work/err" </dev/null &
  agent_pid=$!
  for _ in $(seq 1 300); do
    [ "$(health)" = 200 ] && break
    kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended by itself"
    sleep 0.1
  done
  [ "$(health)" = 200 ] || fail "/health does not answer"
  wine "$probe" window 10000 || fail "no tray window"
}

# ended HOW: the agent exits with status 0 within 15 s, /health stops and the
# log ends with "exited cleanly".
ended() {
  for _ in $(seq 1 150); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$agent_pid" 2>/dev/null && fail "still running 15 s after $1"
  set +e
  wait "$agent_pid"
  local status=$?
  set -e
  agent_pid=
  [ "$status" -eq 0 ] || fail "exit status $status after $1"
  [ "$(health)" = 000 ] || fail "/health still answers after $1"
  [ "$(tail -n 1 "$work/qano.log" | tr -d '\r' | sed 's/^.* qano: //')" = "exited cleanly" ] ||
    fail "the log does not end with 'exited cleanly' after $1"
}

[ "$(wine "$probe" systray | tr -d '\r')" = 0 ] || fail "an icon is shown before the agent starts"
start
icons=0
for _ in $(seq 1 50); do
  icons=$(wine "$probe" systray | tr -d '\r')
  [ "$icons" -ge 1 ] && break
  sleep 0.1
done
[ "$icons" = 1 ] || fail "Wine's notification area shows $icons icons, want 1"
import -window root "$out/tray-exe-icon.png" 2>/dev/null || true
# The start says where the pair code is (Wine's tray opens the balloon 2 s later).
first_balloon=$(wine "$probe" balloon 10000 | tr -d '\r') || fail "no notification balloon after the start"
import -window root "$out/tray-exe-notice.png" 2>/dev/null || true
# Started again: the second one ends at once, and the running one shows its
# balloon again (a new one: Wine's tray replaces the balloon it shows).
set +e
timeout 30 wine "$exe" >"$work/out2" 2>"$work/err2" </dev/null
status=$?
set -e
[ "$status" -eq 0 ] || fail "the second start ended with status $status"
grep -q "qano: another Vantiro is already running — exiting" "$work/qano.log" || fail "the second start did not see the first"
wine "$probe" balloon 10000 "$first_balloon" >/dev/null || fail "the second start did not bring the balloon back"
[ "$(health)" = 200 ] || fail "the first agent stopped answering after the second start"
wine reg query "$run_key" /v Vantiro 2>/dev/null | tr -d '\r' | grep -qF "\"$(winepath -w "$exe")\"" ||
  fail "the first start did not switch autostart on"

# This start wrote the pair and logged its fingerprint, as openssl has it.
fp=$(cert_fingerprint "$work/cert.pem")
[ "$(logged_fingerprint "$work/qano.log")" = "$fp" ] || fail "logged fingerprint differs from openssl's $fp"
grep -q "qano: new certificate fingerprint (SHA-256): $fp" "$work/qano.log" || fail "no new-certificate line"

python3 "$here/power_exchange.py" "$port" 482913 "$work/fakes" windows || fail "power through the tray's listener"

wine "$probe" exit 10000 || fail "Exit could not be chosen"
ended "Exit in the menu"
[ "$(wine "$probe" systray | tr -d '\r')" = 0 ] || fail "the icon is still shown after Exit"
grep -qF '"/IM","qano-sensorsw.exe","/F"]' "$work/fakes/taskkill.record" ||
  fail "the sensor helpers were not ended at exit"

# A code of an earlier release: the start replaces it and prints the notice
# with the (kept) certificate's fingerprint.
sed -i 's/"token": "482913"/"token": "abc"/' "$work/config.json"
start
grep -q "qano: certificate fingerprint (SHA-256): $fp" "$work/qano.log" || fail "second start: no fingerprint line"
[ "$(tr -d '\r' <"$work/out" | sed -n '1p;3,4p')" = "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):
certificate fingerprint (SHA-256):
$fp" ] || fail "second start: standard output $(cat "$work/out")"
wine "$probe" endsession 15000 || fail "the logoff messages were not answered"
ended "the logoff"
echo "tray under Wine: ok"
