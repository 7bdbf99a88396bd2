#!/usr/bin/env bash
# The live window test: app_live_test under Xvfb with openbox, once per screen size. Skips
# (exit 77) only when a tool it needs is not installed; scripts/deps.sh installs them all.
# Usage: live_test.sh <app_live_test> [WIDTHxHEIGHT ...]
set -uo pipefail
test_binary=$1
shift
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1440x900 1280x800)
for tool in Xvfb openbox xdotool dbus-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "live window test skipped: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done
# Under the sanitizers, leaks are left to the rest of the suite: the X platform's GL driver,
# unloaded at exit, leaves allocations that LeakSanitizer can tie to no module, so that no
# suppression can name them. Memory errors still fail the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
for size in "${sizes[@]}"; do
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
  # openbox with its default configuration, in a home of its own.
  home=$(mktemp -d)
  HOME="$home" openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  # Ready once it has claimed the screen (x11-utils' xprop tells; without it, a pause).
  for _ in $(seq 50); do
    command -v xprop >/dev/null || { sleep 1; break; }
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  echo "== $size on $DISPLAY"
  # Qt 6.4's layouts now and then crash inside their own code at a window's first display
  # (QGridLayoutEngine; about one run in six alone, most runs under load, hence RUN_SERIAL): a
  # run that dies of a signal is said and tried again, at most three times; a failed check
  # fails at once.
  for attempt in 1 2 3 4; do
    QT_QPA_PLATFORM=xcb "$test_binary"
    rc=$?
    if [ $rc -gt 128 ] && [ $attempt -lt 4 ]; then
      echo "live window test: the app died of signal $((rc - 128)) on $size; running it again"
      continue
    fi
    [ $rc -eq 0 ] || status=1
    break
  done
  kill "$wm" "$xvfb" 2>/dev/null
  wait "$wm" "$xvfb" 2>/dev/null
  rm -rf "$home"
done
exit $status
