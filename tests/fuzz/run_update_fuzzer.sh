#!/bin/sh
# Builds one of the updater's fuzzers (manifest, minisign, unpack) with
# clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) straight
# from the sources and runs it for a few seconds on its seed corpus in
# tests/fuzz/corpus-TARGET. The test suite runs them this way whatever
# compiler the build uses; skipped (exit status 77) without clang++.
#
# Usage: run_update_fuzzer.sh TARGET SOURCE_DIR WORK_DIR [SECONDS]
set -eu
target=$1
source_dir=$2
work_dir=$3
seconds=${4:-10}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: the fuzzer is not run"
    exit 77
fi

s=$source_dir
case "$target" in
manifest)
    sources="$s/src/update/manifest.cpp $s/src/update/updater.cpp $s/src/update/settings.cpp $s/src/update/bundle.cpp
             $s/base/url/*.cpp $s/base/version/*.cpp"
    watched="$s/src/update $s/base"
    packages=""
    ;;
minisign)
    sources="$s/src/update/verify.cpp $s/src/update/package_file.cpp $s/src/update/file_descriptor.cpp
             $s/base/encoding/*.cpp $s/base/version/semver.cpp $s/tools/vostrel-tool/signing_inputs.cpp"
    watched="$s/src/update $s/base $s/tools/vostrel-tool"
    packages="libsodium"
    ;;
unpack)
    sources="$s/src/update/unpack.cpp $s/src/update/gzip_stream.cpp $s/src/update/bundle.cpp $s/src/update/file_descriptor.cpp
             $s/src/update/package_file.cpp $s/src/update/remove_tree.cpp"
    watched="$s/src/update"
    packages="libarchive zlib libsodium"
    ;;
*)
    echo "unknown fuzzer: $target (manifest, minisign or unpack)" >&2
    exit 2
    ;;
esac
# The URL parser's library.
for package in icu-uc; do
    if [ "$target" = manifest ] && pkg-config --exists "$package" 2>/dev/null; then
        packages="$packages $package"
    fi
done

mkdir -p "$work_dir"
# The update settings the build generates from its build settings; the
# fuzzers need them only to link (they read no key and ask no endpoint).
cat >"$work_dir/update_settings.cpp" <<'EOF_SETTINGS'
#include "config/config.h"
namespace vostrel::config {
std::array<std::string_view, 1> const update_endpoints { "" };
std::string_view const update_public_key = "";
std::string_view const update_test_ca_file = "";
}
EOF_SETTINGS
case "$target" in
manifest | minisign) sources="$sources $work_dir/update_settings.cpp" ;;
esac
binary="$work_dir/${target}_fuzzer"
# Rebuild only when a source is newer than the binary.
if [ ! -x "$binary" ] || [ -n "$(find $watched "$s/config/config.h" "$s/tests/fuzz/${target}_fuzzer.cpp" -newer "$binary" 2>/dev/null | head -1)" ]; then
    # shellcheck disable=SC2086
    clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$s" $(pkg-config --cflags $packages) $sources "$s/tests/fuzz/${target}_fuzzer.cpp" \
        $(pkg-config --libs $packages) -o "$binary"
fi

# New inputs go to a scratch corpus; the seed corpus in the source tree is
# only read. The scratch directories of the fuzzers go to the work folder.
rm -rf "$work_dir/corpus"
mkdir -p "$work_dir/corpus" "$work_dir/tmp"
cd "$work_dir"
TMPDIR="$work_dir/tmp" exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work_dir/" "$work_dir/corpus" "$s/tests/fuzz/corpus-$target"
