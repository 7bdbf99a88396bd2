#!/usr/bin/env bash
# Runs two builds of the daemon through the same session on fresh copies of the simulated Mac
# and compares what each left: the socket's replies, the journal and the stored rows. Random
# identifiers, nonces, keys, signatures and times are masked, and lists whose order follows
# them are sorted; anything else that differs is printed and fails the run.
#   scripts/compare-daemons.sh BUILD_A BUILD_B
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: $0 BUILD_A BUILD_B" >&2; exit 2; }
out=$(mktemp -d "${TMPDIR:-/tmp}/corvane-compare.XXXXXX")

# Masks one reply, journal or table read on stdin (the work folder as $1): JSON is read and
# written again with its lists sorted; other text is masked line by line, then sorted with
# --sort.
cat >"$out/normalize.py" <<'PY'
import json, re, sys
work, sort_lines = sys.argv[1], "--sort" in sys.argv[2:]
rules = [
    (re.compile(r"\d{4}-\d{2}-\d{2}[T ][0-9:.]+(Z|[+-]\d{2}:\d{2})?"), "<time>"),
    (re.compile(r"[0-9a-fA-F]{16,}"), "<hex>"),
]
def mask(s):
    s = s.replace(work, "<work>")
    for r, to in rules:
        s = r.sub(to, s)
    return s
def walk(v):
    if isinstance(v, dict):
        return {k: "<id>" if k in ("id", "nonce", "alert", "quarantine", "alert_id") else walk(x)
                for k, x in v.items()}
    if isinstance(v, list):
        return sorted((walk(x) for x in v), key=lambda x: json.dumps(x, sort_keys=True))
    return mask(v) if isinstance(v, str) else v
text = sys.stdin.read()
try:
    print(json.dumps(walk(json.loads(text)), indent=1, sort_keys=True, ensure_ascii=False))
except ValueError:
    lines = []
    for line in text.splitlines():
        head, sep, rest = line.partition("|")
        try:  # a journal line: kind|data
            line = head + sep + json.dumps(walk(json.loads(rest)), sort_keys=True,
                                           ensure_ascii=False)
        except ValueError:
            line = mask(line)
        lines.append(line)
    print("\n".join(sorted(lines) if sort_lines else lines))
PY
normalize() { /usr/bin/python3 "$out/normalize.py" "$@"; }

session() {
  local build=$1 name=$2
  local work="$out/$name"
  mkdir -p "$work"
  cp -r examples/simmac "$work/mac"
  bash examples/simmac/.sim/plant-secrets.sh "$work/mac" >/dev/null
  local sock="$work/corvaned.sock" data="$work/data"
  cli() { "$build/cmd/corvane/corvane" "$@" --socket "$sock"; }
  CORVANE_SIMROOT="$work/mac" "$build/cmd/corvaned/corvaned" --dev --allow-actions \
    --data "$data" --socket "$sock" --config "$work/config.yaml" 2>"$work/daemon.log" &
  local pid=$!
  for _ in $(seq 1 300); do
    if cli status --json 2>/dev/null | grep -q '"baseline_at": *"2'; then break; fi
    sleep 0.1
  done
  local replies="$out/$name.replies"
  : >"$replies"
  reply() {
    echo "== $*" >>"$replies"
    cli "$@" 2>&1 | normalize "$work" >>"$replies" || true
  }
  reply baseline show --json
  cp examples/launchdaemon.plist "$work/mac/Library/LaunchDaemons/com.intruder.agent.plist"
  reply scan --json
  reply alerts --status all --json
  local id
  id=$(cli alerts --status open --json | /usr/bin/python3 -c '
import json, sys
# The same alert in both runs: the one whose first item key comes first.
alerts = sorted(json.load(sys.stdin) or [], key=lambda a: (a.get("items") or [{}])[0].get("key", ""))
print(alerts[0]["id"] if alerts else "")')
  if [ -n "$id" ]; then
    echo "== approve" >>"$replies"
    cli approve "$id" 2>&1 | normalize "$work" >>"$replies" || true
  fi
  reply alerts --status all --json
  reply status --json
  kill -TERM "$pid"
  wait "$pid" || true
  # Rows keyed by random identifiers have no order of their own: sorted once masked.
  for t in meta items baseline approvals alerts alert_items quarantine quarantine_pending; do
    echo "== $t"
    sqlite3 "$data/corvane.db" "SELECT * FROM $t" | normalize "$work" --sort
  done >"$out/$name.rows"
  sqlite3 "$data/corvane.db" "SELECT kind, data FROM journal ORDER BY seq" |
    normalize "$work" >"$out/$name.journal"
}

session "$1" a
session "$2" b
status=0
for part in replies journal rows; do
  if ! diff -u "$out/a.$part" "$out/b.$part"; then status=1; fi
done
if [ $status -eq 0 ]; then echo "same replies, journal and rows ($out)"; fi
exit $status
