#!/usr/bin/env bash
# Renders every window of the app to a PNG on the offscreen platform, for a person to look at:
# every test named *Screenshots* in the UI tests writes its pictures into the folder. The
# status icon in a real tray is then shot under Xvfb with trayer, when both are installed, and
# the live window test captures the whole screen under openbox at each laptop size (live-*).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
out=${1:-$BUILD/screenshots}
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cmake --build "$BUILD" --target app_ui_test app_live_test >/dev/null
test="$(pwd)/$BUILD/Corvane/ui/app_ui_test"
CORVANE_SCREENSHOTS="$out" QT_QPA_PLATFORM=offscreen "$test" --gtest_filter='*Screenshots*'
if command -v xvfb-run >/dev/null && command -v trayer >/dev/null; then
  CORVANE_SCREENSHOTS="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'trayer --edge top --align right --widthtype request --height 24 \
               --transparent true --alpha 0 --tint 0x161615 & tray=$!; sleep 1
             "$0" --gtest_filter="*TrayScreenshots*"; status=$?; kill $tray; exit $status' \
    "$test"
fi
CORVANE_SCREENSHOTS="$out" bash Corvane/ui/live_test.sh "$(pwd)/$BUILD/Corvane/ui/app_live_test" ||
  [ $? -eq 77 ]
ls "$out"/*.png
