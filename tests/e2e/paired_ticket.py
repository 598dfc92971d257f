#!/usr/bin/env python3
"""The paired client's session ticket through the agent's listener, as a phone's TLS stack uses it.

Usage: paired_ticket.py PORT PAIR_CODE

A connection that only asked /health gets no ticket; one whose request had
the right code does, and a new connection that offers it resumes (TLS 1.3)
and is served. Exits 1 with a message on the first difference.
"""
import socket
import ssl
import sys

port, code = int(sys.argv[1]), sys.argv[2]
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
tls.check_hostname = False
tls.verify_mode = ssl.CERT_NONE
tls.minimum_version = ssl.TLSVersion.TLSv1_3


def fail(msg):
    print("FAIL: paired ticket: " + msg, file=sys.stderr)
    sys.exit(1)


def ask(target, session=None):
    """One request on a fresh connection: (status, resumed, session after the answer)."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    s = tls.wrap_socket(raw, server_hostname="127.0.0.1", session=session)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode())
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        status = int(got.split(b" ", 2)[1]) if got.startswith(b"HTTP/1.1 ") else 0
        # The ticket came before the answer; the session holds it now.
        sess = s.session
        return status, s.session_reused, sess if sess is not None and sess.has_ticket else None
    finally:
        s.close()


status, _, ticket = ask("/health")
if status != 200 or ticket is not None:
    fail("/health: status %d, ticket %s" % (status, ticket is not None))
status, _, ticket = ask("/v1/metrics?token=" + code)
if status != 200 or ticket is None:
    fail("right code: status %d, ticket %s" % (status, ticket is not None))
for i in range(2):
    status, resumed, ticket = ask("/v1/metrics?token=" + code, ticket)
    if status != 200 or not resumed or ticket is None:
        fail("resumption %d: status %d, resumed %s, next ticket %s" % (i, status, resumed, ticket is not None))
