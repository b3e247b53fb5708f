#!/usr/bin/env bash
# Builds and runs the deep-link hand-over benchmark under Xvfb in a D-Bus
# session of its own. Prints figures; not a test.
#   bench/links/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VOSTREL_BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target links_bench
exec dbus-run-session -- "$build/bench/links/links_bench" "${1:-20}"
