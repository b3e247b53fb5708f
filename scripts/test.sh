#!/usr/bin/env bash
# Sets up, builds and runs every test; ends with CTest's summary.
#
# First the unit tests run in a build of their own with AddressSanitizer
# and UndefinedBehaviorSanitizer (build-sanitize, or
# $VOSTREL_SANITIZE_BUILD_DIR), where undefined behaviour ends the test;
# only what the unit tests need is built there. Then the whole suite runs in
# the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

sanitize=${VOSTREL_SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_WARNINGS_AS_ERRORS=ON \
    -DVOSTREL_SANITIZE=ON -DVOSTREL_BUILD_BENCHMARKS=OFF
cmake --build "$sanitize" -j "$jobs" --target vostrel_unit_tests
ctest --test-dir "$sanitize" -L unit --output-on-failure -j "$jobs"

build=${VOSTREL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
