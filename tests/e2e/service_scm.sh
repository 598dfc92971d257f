#!/usr/bin/env bash
# The Windows service under Wine's service manager, in the test prefix:
# install (the program, its sensor helper and its settings copied under
# Program Files, the service registered with that copy), install again,
# start (serves /health), stop, uninstall (the copy removed), again.
# Usage: service_scm.sh path/to/vantiro.exe path/to/vt_fake_tool.exe
set -euo pipefail

bin=$1 fake=$2
work=$(mktemp -d)
exe="$work/vantiro.exe"
cp "$bin" "$exe"
# uninstall also deletes the sensor task: a stand-in task tool first on the
# path, which says there is none.
mkdir -p "$work/fakes"
cp "$fake" "$work/fakes/schtasks.exe"
echo "EXIT=1" >"$work/fakes/schtasks.scenario"
export WINEPATH
WINEPATH="$(winepath -w "$work/fakes")"
# The protected folder of the test prefix, where install copies the program.
protected="$(winepath -u 'C:\Program Files\Vantiro' 2>/dev/null)"
case "$protected" in */"Program Files/Vantiro") ;; *) echo "FAIL: no Program Files folder in the prefix: $protected" >&2; exit 1 ;; esac

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/out" ] && sed 's/^/  out: /' "$work/out" >&2
  [ -f "$work/err" ] && sed 's/^/  err: /' "$work/err" >&2
  wine sc query Vantiro >&2 || true
  exit 1
}
cleanup() {
  # Leave no service behind in the prefix, whatever happened.
  wine sc stop Vantiro >/dev/null 2>&1 || true
  wine sc delete Vantiro >/dev/null 2>&1 || true
  rm -rf "$work" "$protected"
}
trap cleanup EXIT

# verb NAME WANT_STATUS: runs one control verb with a bound.
verb() {
  set +e
  timeout 60 wine "$exe" "$1" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  set -e
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, want $2"
}

health() { curl -sk --max-time 3 "https://127.0.0.1:$port/health" 2>/dev/null || true; }

# A fresh prefix may still be finishing its first update, which rewrites the
# service database: let it end first.
timeout 120 wineboot -u >/dev/null 2>&1 || true
# A service left by an interrupted run would make the first install fail.
wine sc delete Vantiro >/dev/null 2>&1 || true

rm -rf "$protected"
verb install 0
grep -q "^service install OK" "$work/out" || fail "install printed '$(cat "$work/out")'"
[ -f "$work/config.json" ] || fail "no config.json beside the executable"
cmp -s "$exe" "$protected/vantiro.exe" || fail "install did not copy the program into Program Files\\Vantiro"
cmp -s "$work/config.json" "$protected/config.json" || fail "install did not take config.json along"
[ -s "$protected/lhm/qano-sensorsw.exe" ] || fail "install put no sensor helper beside the service's copy"
wine reg query 'HKLM\System\CurrentControlSet\Services\Vantiro' /v ImagePath 2>/dev/null | tr -d '\r' |
  grep -qF '"C:\Program Files\Vantiro\vantiro.exe" service' || fail "the service does not run the protected copy"
# The service would start the real helper, which binds the fixed port 127.0.0.1:8788.
rm -f "$protected/lhm/qano-sensorsw.exe"

verb install 1
grep -q "qano: service install: service Vantiro already exists" "$work/err" || fail "second install: $(cat "$work/err")"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The service reads its own copy of the settings.
sed -i "s/\"listen\": \"0.0.0.0:8787\"/\"listen\": \"127.0.0.1:$port\"/" "$protected/config.json"

verb start 0
grep -q "^service start OK" "$work/out" || fail "start printed '$(cat "$work/out")'"
answer=
for _ in $(seq 1 100); do
  answer=$(health)
  [ -n "$answer" ] && break
  sleep 0.2
done
printf '%s' "$answer" | grep -q '"ok":true' || fail "no /health from the service: '$answer'"
# Past the time a service that never registers is ended by the manager.
sleep 12
printf '%s' "$(health)" | grep -q '"ok":true' || fail "/health gone while the service runs"
wine sc query Vantiro | grep -q RUNNING || fail "the service manager does not see it running"

verb stop 0
grep -q "^service stop OK" "$work/out" || fail "stop printed '$(cat "$work/out")'"
[ -z "$(health)" ] || fail "/health still answers after stop"

verb restart 0
for _ in $(seq 1 100); do
  [ -n "$(health)" ] && break
  sleep 0.2
done
[ -n "$(health)" ] || fail "no /health after restart"
verb stop 0

verb uninstall 0
grep -q "^service uninstall OK" "$work/out" || fail "uninstall printed '$(cat "$work/out")'"
[ ! -e "$protected" ] || fail "uninstall left Program Files\\Vantiro"
grep -q '"argv":\["schtasks","/Query","/TN","VantiroSensors"\]' "$work/fakes/schtasks.record" ||
  fail "uninstall did not look for the sensor task"
verb uninstall 1
grep -q "qano: service uninstall: service Vantiro is not installed" "$work/err" || fail "second uninstall: $(cat "$work/err")"
echo "service under the service manager: ok"
