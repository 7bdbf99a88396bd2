#!/usr/bin/env python3
"""Runs two builds of corvaned on identical copies of the sample Mac, drives both through the same
session over the control socket (replies, decisions, a stop and a restore), then compares what
each answered and stored: every socket reply, every table row and the journal, with the values
that differ from run to run by nature (times, identifiers, keys, digests, signatures) masked.

    scripts/compare-daemons.py BUILD_A BUILD_B     # exit 0 when the two are alike
    scripts/compare-daemons.py BUILD_A BUILD_B --mac DIR   # another simulated Mac

With one build it compares the build with itself, which shows what the masks leave."""

import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

INTRUDER = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>com.intruder.agent</string>
  <key>ProgramArguments</key><array><string>/usr/local/bin/intruder</string></array>
  <key>RunAtLoad</key><true/>
</dict>
</plist>
"""

MASKS = [
    # RFC 3339 times, with or without fractions and zone.
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?"), "<time>"),
    (re.compile(r"\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b"), "<uuid>"),
    (re.compile(r"\b[0-9a-fA-F]{16,}\b"), "<hex>"),
    (re.compile(r"[A-Za-z0-9+/]{40,}={0,2}"), "<base64>"),
    # Go-style durations and uptimes ("1.234s", "15ms").
    (re.compile(r"\b\d+(\.\d+)?(ns|µs|us|ms|s|m|h)\b"), "<duration>"),
]


def mask(text, root):
    text = text.replace(root, "<run>")
    for pattern, repl in MASKS:
        text = pattern.sub(repl, text)
    return text


def settle(value):
    """A burst alarm lists alerts raised in the same second in identifier order, which differs
    from run to run: its items and summary lines are put in a fixed order. JSON held in a text
    column is read as JSON."""
    if isinstance(value, str) and value[:1] in "{[":
        try:
            return json.dumps(settle(json.loads(value)), sort_keys=True, ensure_ascii=False)
        except ValueError:
            return value
    if isinstance(value, list):
        return [settle(v) for v in value]
    if isinstance(value, dict):
        value = {k: settle(v) for k, v in value.items()}
        if value.get("rule") == "ID22":
            if isinstance(value.get("items"), list):
                value["items"] = sorted(value["items"], key=lambda v: json.dumps(v, sort_keys=True))
            if isinstance(value.get("summary"), str):
                head, *rest = value["summary"].split("\n")
                value["summary"] = "\n".join([head] + sorted(rest))
        return value
    return value


def canon(reply, root):
    """A reply as masked text; a list result in an order that does not hang on identifiers."""
    reply = settle(reply)
    result = reply.get("result")
    if isinstance(result, list):
        reply = dict(reply, result=sorted(
            (mask(json.dumps(x, sort_keys=True, ensure_ascii=False), root) for x in result)))
    return mask(json.dumps(reply, sort_keys=True, ensure_ascii=False), root)


class Daemon:
    def __init__(self, build, work, mac_template):
        self.work = work
        self.root = os.path.join(work, "mac")
        shutil.copytree(mac_template, self.root, symlinks=True)
        self.data = os.path.join(work, "data")
        self.sock = os.path.join(work, "d.sock")
        self.log = os.path.join(work, "daemon.log")
        env = dict(os.environ, CORVANE_SIMROOT=self.root)
        self.proc = subprocess.Popen(
            [os.path.join(build, "cmd/corvaned/corvaned"), "--dev", "--allow-actions",
             "--data", self.data, "--socket", self.sock],
            stdout=subprocess.DEVNULL, stderr=open(self.log, "w"), env=env)
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(self.sock) and "watch: " in open(self.log).read():
                return
            time.sleep(0.05)
        raise SystemExit(f"{build}: the daemon did not start; see {self.log}")

    def call(self, method, params=None):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(120)
        s.connect(self.sock)
        req = {"id": 1, "method": method}
        if params is not None:
            req["params"] = params
        s.sendall((json.dumps(req) + "\n").encode())
        buf = b""
        while not buf.endswith(b"\n"):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            buf += chunk
        s.close()
        return json.loads(buf)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)

    def tables(self):
        out = {}
        for name in sorted(os.listdir(self.data)):
            if not name.endswith(".db"):
                continue
            db = sqlite3.connect(os.path.join(self.data, name))
            for (table,) in db.execute(
                    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
                rows = db.execute(f'SELECT * FROM "{table}"').fetchall()
                out[f"{name}:{table}"] = sorted(
                    json.dumps(settle(list(r)), default=repr, ensure_ascii=False) for r in rows)
            out[f"{name}:schema"] = [r[0] for r in db.execute(
                "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name")]
            db.close()
        return out


def session(d):
    """The same conversation with either daemon: what it answered, step by step."""
    steps = []

    def record(label, method, params=None):
        reply = d.call(method, params)
        steps.append((label, reply))
        return reply

    record("status", "status")
    record("baseline", "baseline")
    record("inventory", "inventory")
    record("counts", "counts")
    record("channels", "channels")
    record("scan", "scan")
    with open(os.path.join(d.root, "Library/LaunchDaemons/com.intruder.agent.plist"), "w") as f:
        f.write(INTRUDER)
    # The file watcher or a scan picks the intruder up; its alarm comes within seconds.
    intruder = None
    deadline = time.time() + 30
    while intruder is None and time.time() < deadline:
        d.call("scan")
        for a in d.call("alerts").get("result") or []:
            if a.get("rule") == "ID1":
                intruder = a
    record("scan after the intruder", "scan")
    alerts = record("open alerts", "alerts").get("result") or []
    if intruder is None:
        raise SystemExit("no alarm for the intruder; see " + d.log)
    record("stop the intruder", "stop", {"alert_id": intruder["id"]})
    # One decision of each other kind, on alerts taken in a stable order.
    others = sorted((a for a in alerts if a["id"] != intruder["id"]),
                    key=lambda a: (a.get("rule", ""), a.get("title", "")))
    for action, alert in zip(["watch", "approve"], others):
        record(f"{action} {alert.get('rule')}", action, {"alert_id": alert["id"]})
    record("inventory after the decisions", "inventory")
    record("restore", "restore",
           {"key": "launch_daemon:/Library/LaunchDaemons/com.intruder.agent.plist"})
    record("scan after the restore", "scan")
    for status in ["open", "approved", "watch", "stopped"]:
        record(f"{status} alerts at the end", "alerts", {"status": status})
    record("counts at the end", "counts")
    return steps


def run(build, work, template):
    d = Daemon(build, work, template)
    try:
        steps = session(d)
    finally:
        d.stop()
    replies = [(label, canon(r, work)) for label, r in steps]
    tables = {k: sorted(mask(row, work) for row in v) for k, v in d.tables().items()}
    return replies, tables


def main():
    args = sys.argv[1:]
    mac = os.path.join(SOURCE, "examples/simmac")
    if "--mac" in args:
        i = args.index("--mac")
        if i + 1 >= len(args):
            raise SystemExit(__doc__)
        mac = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if len(args) not in (1, 2):
        raise SystemExit(__doc__)
    a = os.path.abspath(args[0])
    b = os.path.abspath(args[-1])
    base = tempfile.mkdtemp(prefix="corvane-compare.")
    template = os.path.join(base, "template")
    shutil.copytree(mac, template, symlinks=True)
    subprocess.run(["bash", os.path.join(mac, ".sim/plant-secrets.sh"), template], check=True,
                   stdout=subprocess.DEVNULL)
    # Both runs live at paths of the same length, so masked paths line up.
    ra = run(a, os.path.join(base, "runA"), template)
    rb = run(b, os.path.join(base, "runB"), template)
    differ = 0
    for (la, xa), (lb, xb) in zip(ra[0], rb[0]):
        if xa != xb:
            differ += 1
            print(f"reply '{la}' differs:\n  A {xa[:2000]}\n  B {xb[:2000]}")
    for k in sorted(set(ra[1]) | set(rb[1])):
        ta, tb = ra[1].get(k), rb[1].get(k)
        if ta != tb:
            differ += 1
            only_a = sorted(set(ta or []) - set(tb or []))[:5]
            only_b = sorted(set(tb or []) - set(ta or []))[:5]
            print(f"table {k} differs ({len(ta or [])} vs {len(tb or [])} rows)")
            for r in only_a:
                print(f"  A only: {r[:1000]}")
            for r in only_b:
                print(f"  B only: {r[:1000]}")
    errors = [label for label, text in ra[0] if '"error"' in text[:200]]
    print(f"{len(ra[0])} replies ({len(errors)} errors: {', '.join(errors) or 'none'}) and "
          f"{len(ra[1])} tables compared: {'alike' if differ == 0 else f'{differ} differ'}"
          + ("" if differ == 0 else f" (runs kept in {base})"))
    if differ == 0:
        shutil.rmtree(base, ignore_errors=True)
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
