#!/usr/bin/env bash
# Installs every Debian package Jotwick needs to build, test and benchmark, and
# the page's npm packages (frontend/). Quiet when everything is already present;
# uses sudo only when not root.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # window shell
  libgtk-4-dev libwebkitgtk-6.0-dev libglib2.0-dev-bin
  # wormhole client (OpenSSL for wss:// relays) and the QR code of a share link
  libsodium-dev libboost-dev nlohmann-json3-dev libssl-dev libqrencode-dev
  # Unicode character classes (file layer messages)
  libicu-dev
  # fonts embedded in the page; the colour emoji of the share dialog come from
  # the system (also a dependency of the .deb)
  fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji
  # headless desktop for tests
  xvfb xauth dbus dbus-x11 xdotool imagemagick x11-utils
  # protocol peers and reference values for tests (the CLI, the mailbox
  # server, the transit relay); a TLS front for the mailbox server; a QR
  # scanner that reads back the QR code
  magic-wormhole python3-magic-wormhole-mailbox-server magic-wormhole-transit-relay
  python3-spake2 openssl zbar-tools
  # browser for page tests
  chromium
  # checks of the Debian package's desktop entry and AppStream metainfo
  desktop-file-utils appstream
)
# The page tests run under Node.js; take Debian's when the machine has none.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)
if [ "${JOTWICK_BENCH_DEPS:-0}" = 1 ]; then
  # ripgrep: the peer of find in all tabs
  PKGS+=(rapidjson-dev libsimdjson-dev gnome-text-editor hyperfine ripgrep)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's editor library and its bundler, exactly as frontend/package-lock.json
# pins them. Reinstalled only when the lock file changed since the last install.
cd "$(dirname "$0")/../frontend"
if ! cmp -s package-lock.json node_modules/.jotwick-installed-lock 2>/dev/null; then
  echo "install-deps: npm ci in frontend/" >&2
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  cp package-lock.json node_modules/.jotwick-installed-lock
fi
