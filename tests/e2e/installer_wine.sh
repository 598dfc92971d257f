#!/usr/bin/env bash
# End to end under Wine with an X display, in a Wine prefix of its own made
# afresh: the setup installs silently per user (files, Start-menu shortcut,
# uninstall entry); the installed vantiro.exe runs as the tray and answers
# /health; the setup of a higher version installs over it, ending the running
# tray cleanly and keeping config.json, cert.pem, key.pem and qano.log; the
# silent uninstall ends the tray again and leaves no program file, uninstall
# entry or Run value, but the user's data. Last, the setup's first page is
# shot into ARTIFACT_DIR/installer-welcome.png.
# Usage: installer_wine.sh SETUP UPGRADE_SETUP VERSION UPGRADE_VERSION
#                          PROBE_EXE FAKE_TOOL_EXE ARTIFACT_DIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

setup=$1 upgrade=$2 version=$3 upgrade_version=$4 probe=$5 fake=$6 out=$7
[ -n "${DISPLAY:-}" ] || { echo "FAIL: needs an X display (the tray and the setup open windows)" >&2; exit 1; }
work=$(mktemp -d)
agent_pid=
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME" "$out"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantiro'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

cleanup() {
  # Ends every process of this prefix only, the setup left open included.
  wineserver -k 2>/dev/null || true
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "${dir:-/nonexistent}/qano.log" ] && sed 's/^/  log: /' "$dir/qano.log" >&2
  exit 1
}
# settle: every process of the prefix has ended (the uninstaller runs on from
# a copy of itself after the one started has returned).
settle() { timeout 60 wineserver -w || fail "Wine processes still running after 60 s"; }

echo "creating a fresh Wine prefix"
wineboot -i >/dev/null 2>&1
settle

# The fakes answer for every Windows tool the tray starts; no scheduled task.
mkdir -p "$work/fakes"
for tool in powershell shutdown taskkill schtasks netsh nvidia-smi explorer; do
  cp "$fake" "$work/fakes/$tool.exe"
done
echo "EXIT=1" >"$work/fakes/schtasks.scenario"
export WINEPATH
WINEPATH="$(winepath -w "$work/fakes")"

# --- silent install -------------------------------------------------------
wine "$setup" /S || fail "setup /S exited with $?"
settle
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/Vantiro 2>/dev/null | head -n 1 || true)
[ -n "$user_dir" ] || fail "nothing installed under %LOCALAPPDATA%\\Programs\\Vantiro"
dir=$user_dir
profile=${dir%/AppData/Local/Programs/Vantiro}
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantiro.lnk"
for f in "$dir/vantiro.exe" "$dir/uninstall.exe" "$shortcut"; do
  [ -f "$f" ] || fail "not installed: $f"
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
# gone and its log ending in "exited cleanly".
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
  [ "$(tail -n 1 "$dir/qano.log" | tr -d '\r' | sed 's/^.* qano: //')" = "exited cleanly" ] ||
    fail "the log does not end with 'exited cleanly' after $1"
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

# --- upgrade over the running tray -----------------------------------------
wine "$upgrade" /S || fail "upgrade setup /S exited with $?"
ended_by "the upgrade"
settle
[ "$(cd "$dir" && sha256sum "${kept[@]}")" = "$before" ] || fail "the upgrade changed config.json, cert.pem or key.pem"
[ "$(wc -l <"$dir/qano.log")" -gt "$log_lines" ] || fail "the upgrade did not keep qano.log"
[ ! -e "$dir/lhm" ] || fail "the upgrade kept the earlier sensor payload"
check_entry "$upgrade_version"
[ "$(installed_version)" = "Vantiro $upgrade_version" ] || fail "after the upgrade --version says '$(installed_version)'"
[ "$(wine "$probe" systray | tr -d '\r')" = 0 ] || fail "the icon stayed after the upgrade ended the tray"

# The upgraded agent: same certificate, same pair code.
start_tray
[ "$(served_cert)" = "$(file_cert)" ] || fail "the upgraded agent serves another certificate"
[ "$(metrics_with 482913)" = 200 ] || fail "the pair code does not admit after the upgrade"

# --- silent uninstall over the running tray --------------------------------
wine "$(winepath -w "$dir/uninstall.exe")" /S || fail "uninstall /S exited with $?"
ended_by "the uninstall"
settle
for f in vantiro.exe uninstall.exe lhm; do
  [ ! -e "$dir/$f" ] || fail "the uninstall left $f"
done
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu shortcut"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall left its entry"
wine reg query "$run_key" /v Vantiro >/dev/null 2>&1 && fail "the uninstall left the Run value"
for f in config.json cert.pem key.pem qano.log; do
  [ -f "$dir/$f" ] || fail "the silent uninstall removed $f"
done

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
sleep 1  # its first paint
import -window "$win_id" "$out/installer-welcome.png" || fail "no screenshot of the setup"
echo "installer under Wine: ok ($out/installer-welcome.png)"
