#!/usr/bin/env python3
"""Sleep, shutdown and abort through the agent's HTTPS listener on loopback.

Usage: power_exchange.py PORT PAIR_CODE FAKES_DIR linux|windows

Each action is asked for, confirmed with the challenge's own code and must
end in the fake tool's record with exactly the platform's command line; the
abort needs no challenge. Exits 1 with a message on the first difference.
"""
import json
import os
import ssl
import sys
import time
import urllib.error
import urllib.request

port, code, fakes, platform = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
base = "https://127.0.0.1:%s" % port
tls = ssl.create_default_context()
tls.check_hostname = False
tls.verify_mode = ssl.CERT_NONE

SHUTDOWN_MESSAGE = "Vantiro remote shutdown"
if platform == "windows":
    sleep_tool, sleep_args = "powershell", [
        "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
        "Add-Type -AssemblyName System.Windows.Forms; "
        "[System.Windows.Forms.Application]::SetSuspendState('Suspend',$false,$false)"]
    shutdown_args, abort_args = ["/s", "/t", "30", "/c", SHUTDOWN_MESSAGE], ["/a"]
else:
    sleep_tool, sleep_args = "systemctl", ["suspend"]
    shutdown_args, abort_args = ["-P", "+1", SHUTDOWN_MESSAGE], ["-c"]


def fail(msg):
    print("FAIL: power: " + msg, file=sys.stderr)
    sys.exit(1)


def post(route, body=b""):
    req = urllib.request.Request(base + route, data=body, method="POST",
                                 headers={"Authorization": "Bearer " + code})
    try:
        with urllib.request.urlopen(req, context=tls, timeout=15) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def calls(tool):
    p = os.path.join(fakes, tool + ".record")
    if not os.path.exists(p):
        return []
    with open(p, encoding="utf-8") as f:
        return [json.loads(l)["argv"][1:] for l in f if l.strip()]


def wait_for_call(tool, args):
    # Detached starts: the fake writes its record a moment after the answer.
    for _ in range(100):
        if args in calls(tool):
            return
        time.sleep(0.1)
    fail("%s never started with %s; recorded %s" % (tool, args, calls(tool)))


def confirm(action, route):
    status, text = post("/v1/power/%s/request" % action)
    if status != 200:
        fail("%s request: %d %s" % (action, status, text))
    ch = json.loads(text)
    body = json.dumps({"challenge_id": ch["challenge_id"], "code": ch["code"]}).encode()
    status, text = post("/v1/power/%s/confirm" % route, body)
    if status != 200 or json.loads(text) != {"action": action, "ok": True}:
        fail("%s confirm: %d %s" % (action, status, text.strip()))


confirm("sleep", "sleep")
wait_for_call(sleep_tool, sleep_args)
if calls("shutdown"):
    fail("shutdown started by a sleep: %s" % calls("shutdown"))
confirm("shutdown", "shutdown")
wait_for_call("shutdown", shutdown_args)
status, text = post("/v1/power/shutdown/abort")
if status != 200 or json.loads(text) != {"ok": True}:
    fail("abort: %d %s" % (status, text.strip()))
# The abort is waited for: it is recorded by the time it is answered.
if calls("shutdown") != [shutdown_args, abort_args]:
    fail("shutdown calls %s" % calls("shutdown"))
print("power through the listener: ok")
