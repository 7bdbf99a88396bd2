#!/usr/bin/env bash
# Runs corvaned in development mode on a fresh copy of the simulated Mac, in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/corvane-run.XXXXXX")
cp -r examples/simmac "$work/mac"
# Test secrets for the secret scan, put together at copy time.
bash examples/simmac/.sim/plant-secrets.sh "$work/mac" >/dev/null
data="$work/data"
socket="$work/corvaned.sock"
echo "simulated Mac: $work/mac"
echo "data folder:   $data"
echo "socket:        $socket"
echo "try:           $build/cmd/corvane/corvane status --socket $socket"
echo "               cp examples/launchdaemon.plist $work/mac/Library/LaunchDaemons/com.intruder.agent.plist"
echo "Ctrl+C stops the daemon."
export CORVANE_SIMROOT="$work/mac"
exec "$build/cmd/corvaned/corvaned" --dev --allow-actions --data "$data" --socket "$socket"
