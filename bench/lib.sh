# Helpers the benchmark scripts share; sourced, defines functions only.

cpuTicks() { # pid -> utime + stime in clock ticks, all threads
  local s
  s=$(<"/proc/$1/stat")
  s=${s##*) }
  set -- $s
  echo $(( ${12} + ${13} ))
}

portFree() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

expandCpus() { # "0-3,6" -> "0 1 2 3 6"
  local part out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then out+=($(seq "${part%-*}" "${part#*-}")); else out+=("$part"); fi
  done
  echo "${out[@]}"
}

# What a script says goes to stderr, tagged with BENCH_TAG (default "bench").
log() { printf '%s %s: %s\n' "$(date +%H:%M:%S)" "${BENCH_TAG:-bench}" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# Running and not yet a zombie (kill -0 also succeeds on an unreaped child).
alive() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  [ "${s%% *}" != Z ]
}

stopPid() { # pid signal: asks, gives it 5 s, then kills it
  local pid=$1 sig=$2 i
  [ -n "$pid" ] || return 0
  if alive "$pid"; then
    kill "-$sig" "$pid" 2>/dev/null || true
    for i in $(seq 50); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then
      log "process $pid did not end within 5 s of SIG$sig; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

# The arguments the scripts share: --agent PATH and --out DIR set AGENT and OUT; -h prints lines 2
# to HELP_END of the script.
benchArgs() { # HELP_END args...
  local help=$1
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --agent) AGENT=$2; shift 2 ;;
      --out) OUT=$2; shift 2 ;;
      -h|--help) sed -n "2,${help}p" "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
      *) echo "$(basename "$0"): unknown argument $1" >&2; exit 2 ;;
    esac
  done
}

# AGENT made an absolute path; the default one is built first if it is missing.
agentReady() {
  if [ ! -x "$AGENT" ]; then
    [ "$AGENT" = "$ROOT/build/linux/vantiro" ] || die "agent $AGENT not found"
    log "building the agent (preset linux)"
    (cd "$ROOT" && cmake --preset linux >/dev/null && cmake --build --preset linux --target vantiro) || die "agent build failed"
  fi
  AGENT=$(cd "$(dirname "$AGENT")" && pwd)/$(basename "$AGENT")
}
