#!/usr/bin/env bash
# Builds and runs the start-up benchmark: Vostrel desktop beside a bare
# WebKitGTK window and, when `chromium` is installed (apt-get install
# chromium), Chromium's app mode, under Xvfb in a D-Bus session of its own.
# Prints figures; not a test.
#   bench/startup/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VOSTREL_BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target startup_bench
exec dbus-run-session -- "$build/bench/startup/startup_bench" "${1:-15}"
