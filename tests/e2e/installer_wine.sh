#!/usr/bin/env bash
# End to end under Wine with an X display, in a Wine prefix of its own made
# afresh:
# - the portable zip holds the program, README, licence and notices and its
#   marker, and its tray leaves Start with Windows off;
# - the setup installs silently per user (files with the licence and the
#   notices, Start-menu shortcut, uninstall entry); the installed vantiro.exe
#   runs as the tray and answers /health;
# - the setup of a higher version installs over it while the tray, an agent
#   in service mode from the install folder and a portable copy from another
#   folder run: it ends the first two (the tray cleanly), leaves the portable
#   copy alone, keeps config.json, cert.pem, key.pem and qano.log, and, being
#   silent, starts the tray again;
# - the older setup, run silently over the newer install, refuses;
# - `vantiro install` puts the service's program under Program Files, not in
#   the install folder; the silent uninstall ends the tray and a service-mode
#   agent, removes the service, its folder and the sensor task (through the
#   program's own uninstall, run "elevated", which Wine grants at once), and
#   leaves no program file, uninstall entry or Run value, but the user's data;
# - a second setup while one runs stops at once; the first one's first page
#   is shot into ARTIFACT_DIR/installer-welcome.png.
# Usage: installer_wine.sh SETUP UPGRADE_SETUP VERSION UPGRADE_VERSION
#                          PROBE_EXE FAKE_TOOL_EXE ARTIFACT_DIR PORTABLE_ZIP
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

setup=$1 upgrade=$2 version=$3 upgrade_version=$4 probe=$5 fake=$6 out=$7 zip=$8
[ -n "${DISPLAY:-}" ] || { echo "FAIL: needs an X display (the tray and the setup open windows)" >&2; exit 1; }
work=$(mktemp -d)
agent_pid= svc_pid= portable_pid=
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME" "$out"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantiro'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

cleanup() {
  # Ends every process of this prefix only, the setup left open included.
  wineserver -k 2>/dev/null || true
  for pid in $agent_pid $svc_pid $portable_pid; do
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "${dir:-/nonexistent}/qano.log" ] && sed 's/^/  log: /' "$dir/qano.log" >&2
  exit 1
}
# settle: Wine's background processes of the prefix are done with what the
# last program wrote. On a machine loaded far past its cores they can linger
# long after; the programs the checks look at have ended by then (wine
# returned), so a wait past the bound only says so.
settle() {
  timeout 120 wineserver -w || echo "note: Wine's background processes still ran after 120 s"
}
# uninstaller_done: the uninstaller's copy of itself (Un.exe in a temporary
# folder) has ended, for the times other programs of the prefix keep running.
uninstaller_done() {
  for _ in $(seq 1 600); do
    ps -eo args | grep -q '[\]Un\.exe /S' || return 0
    sleep 0.1
  done
  fail "the uninstaller still runs after 60 s"
}
# health_of PORT: the HTTP status of /health there, or 000.
health_of() { curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$1/health" || true; }
# answers PORT WHAT: waits up to 30 s for /health on PORT.
answers() {
  for _ in $(seq 1 300); do
    [ "$(health_of "$1")" = 200 ] && return 0
    sleep 0.1
  done
  fail "$2 does not answer /health"
}
# ended PID WHAT: the Wine process PID has exited within 30 s.
ended() {
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  fail "$2 still runs 30 s on"
}
# service_agent CONFIG EXE: the agent in service mode (a console run) with
# its own config.json; prints nothing, sets svc_pid.
service_agent() {
  QUENDLE_CONFIG="$(winepath -w "$1")" wine "$2" service >"$work/service.out" 2>&1 </dev/null &
  svc_pid=$!
}

echo "creating a fresh Wine prefix"
wineboot -i >/dev/null 2>&1
# Its start-up processes, ended rather than waited for (on a loaded machine
# they linger past any bound); the next program starts them afresh.
wineserver -k 2>/dev/null || true
settle

# The fakes answer for every Windows tool the tray starts; no scheduled task.
mkdir -p "$work/fakes"
for tool in powershell shutdown taskkill schtasks netsh nvidia-smi explorer; do
  cp "$fake" "$work/fakes/$tool.exe"
done
echo "EXIT=1" >"$work/fakes/schtasks.scenario"
export WINEPATH
WINEPATH="$(winepath -w "$work/fakes")"

# --- the portable zip -------------------------------------------------------
unzip -q "$zip" -d "$work/portable"
pdir="$work/portable/Vantiro"
for f in vantiro.exe README.md LICENSE.txt THIRD-PARTY-NOTICES.txt portable.txt; do
  [ -s "$pdir/$f" ] || fail "the portable zip has no Vantiro/$f"
done
grep -q '^Copyright (c) 2027 ' "$pdir/LICENSE.txt" || fail "the zip's LICENSE.txt names no copyright"
for part in "OpenSSL" "Boost" "nlohmann/json" "uPlot" "tl::expected"; do
  grep -qF "$part" "$pdir/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt does not name $part"
done
pport=$(free_port)
paired_config "$pdir/config.json" "$pport"
mkdir -p "$pdir/lhm"
cp "$fake" "$pdir/lhm/qano-sensorsw.exe"
wine "$pdir/vantiro.exe" >"$work/portable.out" 2>&1 </dev/null &
portable_pid=$!
answers "$pport" "the portable tray"
wine "$probe" window 10000 || fail "no window of the portable tray"
grep -q 'qano: autostart: portable copy (portable.txt), Start with Windows left as it is' "$pdir/qano.log" ||
  fail "the portable tray did not see its marker"
wine reg query "$run_key" /v Vantiro >/dev/null 2>&1 && fail "the portable tray switched start with Windows on"
wine "$probe" exit 10000 || fail "the portable tray's Exit item could not be clicked"
ended "$portable_pid" "the portable tray after Exit"
portable_pid=

# --- silent install -------------------------------------------------------
wine "$setup" /S || fail "setup /S exited with $?"
settle
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/Vantiro 2>/dev/null | head -n 1 || true)
[ -n "$user_dir" ] || fail "nothing installed under %LOCALAPPDATA%\\Programs\\Vantiro"
dir=$user_dir
profile=${dir%/AppData/Local/Programs/Vantiro}
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantiro.lnk"
for f in "$dir/vantiro.exe" "$dir/uninstall.exe" "$dir/LICENSE.txt" "$dir/THIRD-PARTY-NOTICES.txt" "$shortcut"; do
  [ -f "$f" ] || fail "not installed: $f"
done
cmp -s "$pdir/THIRD-PARTY-NOTICES.txt" "$dir/THIRD-PARTY-NOTICES.txt" || fail "the setup installed other notices than the zip's"
# pe_subsystem FILE: the Subsystem field of a PE32+ image (2 window, 3 console).
pe_subsystem() {
  local at
  at=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -tu2 -j $((at + 92)) -N 2 "$1" | tr -d ' '
}
# What a shortcut, the Run key and the setup's last page start opens no console,
# and carries its manifest (DPI awareness, common controls 6); its console twin
# is for consoles.
[ "$(pe_subsystem "$dir/vantiro.exe")" = 2 ] || fail "the installed vantiro.exe is not a window program"
[ "$(pe_subsystem "$dir/vantiro.com")" = 3 ] || fail "the installed vantiro.com is not a console program"
for word in PerMonitorV2 Microsoft.Windows.Common-Controls asInvoker; do
  grep -aq "$word" "$dir/vantiro.exe" || fail "the installed vantiro.exe's manifest has no $word"
done
win_dir=$(winepath -w "$dir")

# entry_value NAME: the value NAME of the uninstall entry, or nothing.
entry_value() {
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
check_entry() {
  local want
  wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' >"$work/entry" || fail "no uninstall entry"
  for want in "DisplayName=Vantiro" "DisplayVersion=$1" "Publisher=Vantiro" \
    "DisplayIcon=$win_dir\\vantiro.exe,0" "InstallLocation=$win_dir" \
    "UninstallString=\"$win_dir\\uninstall.exe\"" "QuietUninstallString=\"$win_dir\\uninstall.exe\" /S"; do
    [ "$(entry_value "${want%%=*}")" = "${want#*=}" ] ||
      fail "uninstall entry ${want%%=*} is '$(entry_value "${want%%=*}")', want '${want#*=}'"
  done
  [[ "$(entry_value EstimatedSize)" =~ ^0x[0-9a-f]+$ ]] || fail "uninstall entry has no EstimatedSize"
}
check_entry "$version"

installed_version() { wine "$dir/vantiro.exe" --version </dev/null 2>/dev/null | tr -d '\r'; }
[ "$(installed_version)" = "Vantiro $version" ] || fail "installed --version says '$(installed_version)'"

# --- the installed tray ---------------------------------------------------
port=$(free_port)
[ -n "$port" ] || fail "no free port"
paired_config "$dir/config.json" "$port"
health() { curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/health" || true; }

# ended_early: the tray (or Wine's start of it) ended before /health
# answered; what it printed says which, since no log may have been opened yet.
ended_early() {
  local status=0
  wait "$agent_pid" || status=$?
  agent_pid=
  sed 's/^/  out: /' "$work/tray.out" | tail -n 40 >&2
  fail "the installed agent ended by itself (status $status)"
}

# start_tray: the tray from the install folder, up to 30 s until /health
# answers. A stand-in sensor helper first, which extraction keeps: the real
# one would bind the fixed port 127.0.0.1:8788.
start_tray() {
  mkdir -p "$dir/lhm"
  cp "$fake" "$dir/lhm/qano-sensorsw.exe"
  wine "$dir/vantiro.exe" >"$work/tray.out" 2>&1 </dev/null &
  agent_pid=$!
  for _ in $(seq 1 300); do
    [ "$(health)" = 200 ] && break
    kill -0 "$agent_pid" 2>/dev/null || ended_early
    sleep 0.1
  done
  [ "$(health)" = 200 ] || fail "/health of the installed agent does not answer"
  wine "$probe" window 10000 || fail "no tray window"
}

# ended_by WHAT: the tray has exited with status 0 within 30 s, its icon
# log saying "exited cleanly" after line log_lines (a tray that
# the setup starts again may be writing to it already).
ended_by() {
  for _ in $(seq 1 300); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$agent_pid" 2>/dev/null && fail "the tray still runs 30 s after $1 started"
  local status=0
  wait "$agent_pid" || status=$?
  agent_pid=
  [ "$status" -eq 0 ] || fail "the tray exited with status $status during $1"
  tail -n "+$((log_lines + 1))" "$dir/qano.log" | tr -d '\r' | grep -q ' qano: exited cleanly$' ||
    fail "the log does not say 'exited cleanly' after $1"
}

# The served certificate, to compare with cert.pem.
served_cert() {
  openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -outform der 2>/dev/null | sha256sum
}
file_cert() { openssl x509 -in "$dir/cert.pem" -outform der | sha256sum; }
metrics_with() { curl -sk --max-time 10 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $1" "https://127.0.0.1:$port/v1/metrics" || true; }

start_tray
[ -s "$dir/cert.pem" ] && [ -s "$dir/key.pem" ] || fail "the tray made no certificate and key"
[ "$(served_cert)" = "$(file_cert)" ] || fail "the agent does not serve cert.pem"
wine reg query "$run_key" /v Vantiro 2>/dev/null | tr -d '\r' | grep -qF "\"$win_dir\\vantiro.exe\"" ||
  fail "the installed tray did not switch start with Windows on"
[ "$(wine "$probe" systray | tr -d '\r')" = 1 ] || fail "the installed tray shows no icon"
kept=(config.json cert.pem key.pem)
before=$(cd "$dir" && sha256sum "${kept[@]}")
log_lines=$(wc -l <"$dir/qano.log")

# --- upgrade over the running tray, a service-mode agent and a portable copy -
# The agent in service mode from the install folder, on a port of its own.
sport=$(free_port)
mkdir -p "$work/svc"
paired_config "$work/svc/config.json" "$sport"
service_agent "$work/svc/config.json" "$dir/vantiro.exe"
answers "$sport" "the service-mode agent"
# A portable copy from another folder, in service mode beside the tray.
wine "$pdir/vantiro.com" service >"$work/portable.out" 2>&1 </dev/null &
portable_pid=$!
answers "$pport" "the portable copy"

wine "$upgrade" /S || fail "upgrade setup /S exited with $?"
ended_by "the upgrade"
ended "$svc_pid" "the service-mode agent from the install folder after the upgrade"
svc_pid=
[ "$(health_of "$pport")" = 200 ] || fail "the upgrade ended the portable copy in another folder"
[ "$(cd "$dir" && sha256sum "${kept[@]}")" = "$before" ] || fail "the upgrade changed config.json, cert.pem or key.pem"
[ "$(wc -l <"$dir/qano.log")" -gt "$log_lines" ] || fail "the upgrade did not keep qano.log"
check_entry "$upgrade_version"
[ "$(installed_version)" = "Vantiro $upgrade_version" ] || fail "after the upgrade --version says '$(installed_version)'"

# Silent, it started the tray it had closed: the new version, same
# certificate, same pair code. (Its sensor payload is the new one, which it
# wrote itself: the stand-in helper went with the old payload.)
answers "$port" "the tray the silent upgrade started again"
wine "$probe" window 10000 || fail "no tray window after the silent upgrade"
[ "$(wine "$probe" systray | tr -d '\r')" = 1 ] || fail "no icon after the silent upgrade"
! cmp -s "$fake" "$dir/lhm/qano-sensorsw.exe" || fail "the upgrade kept the earlier sensor payload"
[ "$(served_cert)" = "$(file_cert)" ] || fail "the upgraded agent serves another certificate"
[ "$(metrics_with 482913)" = 200 ] || fail "the pair code does not admit after the upgrade"

# --- the older setup over the newer install --------------------------------
status=0
wine "$setup" /S || status=$?
[ "$status" -eq 4 ] || fail "the older setup /S exited with $status, want 4 (downgrade refused)"
check_entry "$upgrade_version"
[ "$(installed_version)" = "Vantiro $upgrade_version" ] || fail "the refused downgrade changed the program"
[ "$(health_of "$port")" = 200 ] || fail "the refused downgrade ended the tray"

# --- the service: its program under Program Files, never the install folder -
protected="$WINEPREFIX/drive_c/Program Files/Vantiro"
timeout 60 wine "$dir/vantiro.exe" install >"$work/install.out" 2>&1 </dev/null ||
  fail "vantiro install: $(cat "$work/install.out")"
[ -f "$protected/vantiro.exe" ] && [ -f "$protected/lhm/qano-sensorsw.exe" ] ||
  fail "install put no program and helper into Program Files\\Vantiro"
cmp -s "$protected/config.json" "$dir/config.json" || fail "install did not take the pair code along"
svc_key='HKLM\System\CurrentControlSet\Services\Vantiro'
wine reg query "$svc_key" /v ImagePath 2>/dev/null | tr -d '\r' |
  grep -qF "\"C:\\Program Files\\Vantiro\\vantiro.exe\" service" || fail "the service is not registered with the protected copy"

# --- silent uninstall over the tray and a service-mode agent ----------------
service_agent "$work/svc/config.json" "$dir/vantiro.exe"
answers "$sport" "the service-mode agent"
# The stand-in task tool now says the sensor task is there, whatever happens.
echo "EXIT=0" >"$work/fakes/schtasks.scenario"
rm -f "$work/fakes/schtasks.record"
status=0
wine "$(winepath -w "$dir/uninstall.exe")" /S || status=$?
ended "$svc_pid" "the service-mode agent after the uninstall"
svc_pid=
uninstaller_done
[ "$status" -eq 0 ] || fail "uninstall /S exited with $status"
for _ in $(seq 1 300); do
  [ "$(health_of "$port")" = 200 ] || break
  sleep 0.1
done
[ "$(health_of "$port")" != 200 ] || fail "the tray still answers after the uninstall"
[ "$(tail -n 1 "$dir/qano.log" | tr -d '\r' | sed 's/^.* qano: //')" = "exited cleanly" ] ||
  fail "the log does not end with 'exited cleanly' after the uninstall"
[ "$(wine "$probe" systray | tr -d '\r')" = 0 ] || fail "the icon stayed after the uninstall"
for f in vantiro.exe uninstall.exe lhm LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [ ! -e "$dir/$f" ] || fail "the uninstall left $f"
done
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu shortcut"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall left its entry"
wine reg query "$run_key" /v Vantiro >/dev/null 2>&1 && fail "the uninstall left the Run value"
wine reg query "$svc_key" >/dev/null 2>&1 && fail "the uninstall left the service"
[ ! -e "$protected" ] || fail "the uninstall left Program Files\\Vantiro"
grep -q '"argv":\[[^]]*"/Delete","/TN","VantiroSensors","/F"\]' "$work/fakes/schtasks.record" ||
  fail "the uninstall did not delete the sensor task: $(cat "$work/fakes/schtasks.record")"
for f in config.json cert.pem key.pem qano.log; do
  [ -f "$dir/$f" ] || fail "the silent uninstall removed $f"
done
[ "$(health_of "$pport")" = 200 ] || fail "the uninstall ended the portable copy in another folder"
kill -INT "$portable_pid"
ended "$portable_pid" "the portable copy after Ctrl+C"
portable_pid=
echo "EXIT=1" >"$work/fakes/schtasks.scenario"

# --- the setup's first page -------------------------------------------------
wine "$setup" >/dev/null 2>&1 </dev/null &
title="Vantiro $version Setup"
win_id=
for _ in $(seq 1 300); do
  win_id=$(xwininfo -name "$title" 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' || true)
  [ -n "$win_id" ] && break
  sleep 0.1
done
[ -n "$win_id" ] || fail "the setup shows no window '$title'"
# One setup at a time: a second one stops while this one is open.
status=0
timeout 60 wine "$setup" /S || status=$?
[ "$status" -eq 3 ] || fail "a second setup /S exited with $status, want 3 (another one runs)"
sleep 1  # its first paint
import -window "$win_id" "$out/installer-welcome.png" || fail "no screenshot of the setup"
echo "installer under Wine: ok ($out/installer-welcome.png)"
