#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev openssl libcurl4-openssl-dev
  libyaml-cpp-dev nlohmann-json3-dev libplist-dev libre2-dev libfmt-dev
  libsystemd-dev libcpp-httplib-dev python3-aiosmtpd python3-cryptography
  clang-19 libclang-rt-19-dev clang-format
  # The desktop app (Qt 6 Quick) and its notification tests on a private session bus.
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-templates xvfb xauth fonts-jetbrains-mono fonts-inter
  dbus dbus-bin dunst
  # The secret scanner's benchmark runs ripgrep beside it.
  ripgrep
  # A system tray on Xvfb, so that the status icon of the screenshots sits in a real one.
  trayer
  # The live window test: a window manager on Xvfb, pointer and keys driven from outside, and
  # captures of the screen.
  openbox xdotool imagemagick libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
