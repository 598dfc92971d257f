#!/usr/bin/env bash
# The run command: set-up, release build, then the headless agent in a folder
# of your choosing until Ctrl+C.
#
#   scripts/run.sh [FOLDER]     (default ~/vantiro)
#
# The agent keeps config.json, cert.pem and key.pem beside its executable, so
# the binary is copied into FOLDER and started there. On the first start the
# agent prints the pair code itself; on later starts this script prints it
# from config.json ($QUENDLE_CONFIG when set). The certificate's fingerprint
# is the agent's to print: it logs it at every start, also after writing a
# new certificate.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${1:-$HOME/vantiro}"

case "$folder" in
  -h | --help)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac

cd "$root"
echo "==== set-up ===="
bash scripts/setup.sh

echo "==== build (preset linux) ===="
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${VANTIRO_JOBS:-$(nproc)}" --target vantiro

mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
# A copy, not a link: the agent finds its folder from its own resolved path.
install -m 0755 build/linux/vantiro "$folder/vantiro.new"
mv -f "$folder/vantiro.new" "$folder/vantiro"
# The sensor helper into lhm beside it, where the tray would write it: service
# mode writes no payload and looks there, for the CPU temperature.
mkdir -p "$folder/lhm"
install -m 0755 build/linux/qano-sensorsw "$folder/lhm/qano-sensorsw.new"
mv -f "$folder/lhm/qano-sensorsw.new" "$folder/lhm/qano-sensorsw"

config="${QUENDLE_CONFIG:-$folder/config.json}"
# One top-level text of config.json, read as JSON the way the agent reads it:
# keys without regard to case, the last of two wins; empty when absent.
config_value() {
  python3 - "$config" "$1" <<'PY' 2>/dev/null || true
import json, sys
class Members(list):
    pass
value = ""
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f, object_pairs_hook=Members)
    for key, v in data if isinstance(data, Members) else []:
        if key.lower() == sys.argv[2] and isinstance(v, str):
            value = v
except (OSError, ValueError):
    pass
print(value)
PY
}

echo "==== vantiro service in $folder ===="
port=8787
if [ -f "$config" ]; then
  code="$(config_value token)"
  listen="$(config_value listen)"
  [ -n "$listen" ] && port="${listen##*:}"
  if [ -n "$code" ]; then
    echo "pair code (enter the same 6 digits in the phone app):"
    echo "$code"
  fi
fi
echo "before pairing, compare the certificate fingerprint (SHA-256) the agent prints below"
echo "with the one your browser shows for https://<this PC>:$port/"
echo "try: curl -k https://127.0.0.1:$port/health   (Ctrl+C stops the agent)"

cd "$folder"
exec ./vantiro service
