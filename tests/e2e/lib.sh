# Shared by the end-to-end scripts that start the agent on a port of their own.

# free_port: prints a free loopback port below the ranges handed out for
# outgoing connections, so no other program's connection takes it before the
# agent listens; prints nothing when none was found.
free_port() {
  python3 -c '
import random, socket
for _ in range(200):
    p = random.randint(20000, 32000)
    try:
        socket.create_server(("127.0.0.1", p)).close()
        print(p)
        break
    except OSError:
        pass
'
}

# hold_port PORT FILE: another program listening on 127.0.0.1:PORT for up to
# a minute, in the background ($! is its pid); returns once it holds the port.
hold_port() {
  python3 -c 'import socket, sys, time
s = socket.create_server(("127.0.0.1", int(sys.argv[1])))
print("held", flush=True)
time.sleep(60)' "$1" >"$2" &
  for _ in $(seq 1 50); do grep -q held "$2" 2>/dev/null && break; sleep 0.1; done
}

# paired_config FILE PORT [MEMBERS]: a config.json listening on
# 127.0.0.1:PORT with the test pair code 482913, and any further JSON members
# ('"interval_sec": 1').
paired_config() {
  printf '{"listen": "127.0.0.1:%s", "token": "482913"%s}' "$2" "${3:+, $3}" >"$1"
}

# cert_fingerprint FILE: the SHA-256 fingerprint of a PEM certificate as
# openssl prints it (upper-case hex pairs joined by colons).
cert_fingerprint() {
  openssl x509 -noout -fingerprint -sha256 -in "$1" | sed 's/^.*Fingerprint=//'
}

# logged_fingerprint FILE: the fingerprint of the last line in the agent's
# log FILE that names one ("certificate fingerprint (SHA-256): ...").
logged_fingerprint() {
  grep 'qano: \(new \)\{0,1\}certificate fingerprint (SHA-256): ' "$1" | tail -n 1 | tr -d '\r' | sed 's/^.*(SHA-256): //'
}
