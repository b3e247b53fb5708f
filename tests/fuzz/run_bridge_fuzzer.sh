#!/bin/sh
# Builds the bridge's message-reader fuzzer with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) straight from the sources
# and runs it for a few seconds on its seed corpus. The test suite runs it
# this way whatever compiler the build uses; it is skipped (exit status 77)
# without clang++.
#
# Usage: run_bridge_fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
set -eu
source_dir=$1
work_dir=$2
seconds=${3:-10}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: the fuzzer is not run"
    exit 77
fi
mkdir -p "$work_dir"
binary="$work_dir/bridge_fuzzer"
sources="$source_dir/base/url/*.cpp $source_dir/shell/bridge/message.cpp $source_dir/shell/bridge/permissions.cpp
    $source_dir/config/grant.cpp $source_dir/tests/fuzz/bridge_fuzzer.cpp"

# Rebuild only when a source is newer than the binary.
rebuild=yes
if [ -x "$binary" ] && [ -z "$(find "$source_dir/base/url" "$source_dir/base/result.h" "$source_dir/shell/bridge" "$source_dir/shell/assets.h" \
        "$source_dir/config/grant.h" "$source_dir/config/grant.cpp" "$source_dir/tests/fuzz/bridge_fuzzer.cpp" -newer "$binary" 2>/dev/null)" ]; then
    rebuild=no
fi
if [ "$rebuild" = yes ]; then
    # shellcheck disable=SC2086
    clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$source_dir" $sources $(pkg-config --cflags --libs icu-uc) -o "$binary"
fi

# New inputs go to a scratch corpus; the seed corpus in the source tree is
# only read.
rm -rf "$work_dir/corpus"
mkdir -p "$work_dir/corpus"
cd "$work_dir"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$work_dir/" "$work_dir/corpus" "$source_dir/tests/fuzz/bridge_corpus"
