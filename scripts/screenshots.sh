#!/usr/bin/env bash
# Renders every window of the app to a PNG on the offscreen platform, for a person to look at:
# every test named *Screenshots* in the UI tests writes its pictures into the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
out=${1:-$BUILD/screenshots}
mkdir -p "$out"
cmake --build "$BUILD" --target app_ui_test >/dev/null
CORVANE_SCREENSHOTS="$(cd "$out" && pwd)" QT_QPA_PLATFORM=offscreen \
  "$BUILD/Corvane/ui/app_ui_test" --gtest_filter='*Screenshots*'
ls "$out"/*.png
