#!/usr/bin/env bash
# Installs every Debian package the program and its tests need, and the npm packages
# of the page tests. Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git ca-certificates clang-format python3
  # windows, web views, video
  libgtk-3-dev libwebkit2gtk-4.1-dev libgl1-mesa-dri webkit2gtk-driver libmpv-dev
  # storage, network, data formats
  libsqlite3-dev libcurl4-openssl-dev libssl-dev libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libfmt-dev libzip-dev libbrotli-dev zlib1g-dev libqrencode-dev libsodium-dev libicu-dev
  # the recorder of background and scheduled recordings: a build that pins no ffmpeg archive
  # (`make run`) offers the system's ffmpeg in its recording dialog
  ffmpeg
  # packing an ffmpeg build into the archive the program installs (scripts/pack-ffmpeg.sh)
  zip xz-utils
  # desktop integration
  libsecret-1-dev libayatana-appindicator3-dev libdbusmenu-glib-dev libnotify-dev libsecret-tools
  # tests and benchmarks
  # (clang with its sanitizers and libFuzzer, and the symbolizer of their reports: the sanitizer
  # build and the fuzz targets)
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 gnome-keyring
  at-spi2-core minisign imagemagick x11-apps x11-utils xdotool
  # reading back the QR codes the remote control draws (SVG to PNG, then decoded)
  zbar-tools librsvg2-bin
  # runs of the date-dependent tests at a chosen moment (midnight, clock-change days)
  faketime
  # a window manager for the end-to-end tests of window states (fullscreen)
  openbox
  # a compositing manager, for the overlay's transparency with and without one
  xcompmgr
  chromium chromium-driver
  fonts-dejavu-core fonts-noto-core
  # the emoji and flags that the pages show as text (list icons, menu marks)
  fonts-noto-color-emoji
)

# Node.js may come from elsewhere on the machine (with its own npm); Debian's is used only when
# there is none.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page-module and phone-page tests run under node.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/package.json" ] && [ ! -d "$here/node_modules" -o "$here/package.json" -nt "$here/node_modules/.stamp" ]; then
  (cd "$here" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.stamp)
fi
