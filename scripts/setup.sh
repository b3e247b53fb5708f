#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vostrel
# desktop need. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # window, webview, tray
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev
  # the web processes' sandbox (WebKit's own dependencies, named for the
  # sandbox tests)
  bubblewrap xdg-dbus-proxy
  # base libraries
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libbrotli-dev
  libpng-dev libicu-dev nlohmann-json3-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign
  xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 at-spi2-core openbox bindfs
  xclip
  fonts-dejavu-core ca-certificates openssl util-linux time
  # the administrator step of updates end to end: the real pkexec and polkitd
  # (with a rule of the test's own, in a mount namespace of its own)
  pkexec
  # packaging: the .deb, its checks, the desktop files' validators, the per-user install
  dpkg-dev
  lintian
  desktop-file-utils
  appstream
  xdg-utils
  # the `gio` tool: the link tests check the test session's default handlers
  libglib2.0-bin
  # window-state tests: maximize and close through the window manager, an X
  # server whose monitors a test can change (Xvnc), and RandR's listing
  wmctrl
  tigervnc-standalone-server
  x11-xserver-utils
  # the update test reads the prompt as a screen reader does
  libatspi2.0-dev
  # the context-menu test's spelling suggestions: an English dictionary
  hunspell-en-us
  # bsdtar: the update benchmark unpacks beside it
  libarchive-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages are installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done"
