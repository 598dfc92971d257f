# Sourced: puts the loopback servers scripts/setup.sh unpacked (prometheus,
# promtool, prometheus-node-exporter, nginx) first on PATH.
PATH="${VANTIRO_CACHE:-$HOME/.cache/vantiro}/servers/bin:$PATH"
export PATH
