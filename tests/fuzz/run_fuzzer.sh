#!/bin/sh
# Builds one of the project's fuzzers with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) straight from the sources
# and runs it for a few seconds on its seed corpus. The test suite runs them
# this way whatever compiler the build uses (the TARGET_fuzz_smoke tests); it
# is skipped (exit status 77) without clang++.
#
#   url           the URL parser                        seeds in corpus/
#   window_state  the window-state file's reader        seeds in window_state_corpus/
#   bridge        the page bridge's message reader      seeds in bridge_corpus/
#   manifest      the updater's manifest reader         seeds in corpus-manifest/
#   minisign      signature and key files and texts     seeds in corpus-minisign/
#   unpack        the update package's unpacker         seeds in corpus-unpack/
#
# Usage: run_fuzzer.sh TARGET SOURCE_DIR WORK_DIR [SECONDS]
set -eu
target=$1
source_dir=$2
work_dir=$3
seconds=${4:-10}

s=$source_dir
# sources: compiled beside tests/fuzz/TARGET_fuzzer.cpp; watched: a change
# to any of these rebuilds the fuzzer; packages: pkg-config modules it links;
# corpus: the seed corpus in tests/fuzz; options: more libFuzzer options.
settings=no
options=""
case "$target" in
url)
    sources="$s/base/url/*.cpp"
    watched="$s/base/url $s/base/result.h"
    packages="icu-uc"
    corpus=corpus
    ;;
window_state)
    sources="$s/shell/plugins/window_state_file.cpp"
    watched="$s/shell/plugins/window_state_file.cpp $s/shell/plugins/window_state_file.h $s/base/result.h"
    packages=""
    corpus=window_state_corpus
    ;;
bridge)
    sources="$s/base/url/*.cpp $s/shell/bridge/message.cpp $s/shell/bridge/permissions.cpp $s/config/grant.cpp"
    watched="$s/base/url $s/base/result.h $s/shell/bridge $s/shell/assets.h $s/config/grant.h $s/config/grant.cpp"
    packages="icu-uc"
    corpus=bridge_corpus
    options="-max_len=65536"
    ;;
manifest)
    sources="$s/src/update/manifest.cpp $s/src/update/updater.cpp $s/src/update/settings.cpp $s/src/update/bundle.cpp
             $s/base/url/*.cpp $s/base/version/*.cpp"
    watched="$s/src/update $s/base $s/config/config.h"
    packages="icu-uc"
    corpus=corpus-manifest
    settings=yes
    ;;
minisign)
    sources="$s/src/update/verify.cpp $s/src/update/package_file.cpp $s/src/update/file_descriptor.cpp
             $s/base/encoding/*.cpp $s/base/version/semver.cpp $s/tools/vostrel-tool/signing_inputs.cpp"
    watched="$s/src/update $s/base $s/tools/vostrel-tool $s/config/config.h"
    packages="libsodium"
    corpus=corpus-minisign
    settings=yes
    ;;
unpack)
    sources="$s/src/update/unpack.cpp $s/src/update/gzip_stream.cpp $s/src/update/bundle.cpp $s/src/update/file_descriptor.cpp
             $s/src/update/package_file.cpp $s/src/update/remove_tree.cpp"
    watched="$s/src/update $s/config/config.h"
    packages="libarchive zlib libsodium"
    corpus=corpus-unpack
    ;;
*)
    echo "unknown fuzzer: $target (url, window_state, bridge, manifest, minisign or unpack)" >&2
    exit 2
    ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: the fuzzer is not run"
    exit 77
fi
mkdir -p "$work_dir"
if [ "$settings" = yes ]; then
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
    sources="$sources $work_dir/update_settings.cpp"
fi
fuzzer_source="$s/tests/fuzz/${target}_fuzzer.cpp"
binary="$work_dir/${target}_fuzzer"
cflags=""
libs=""
if [ -n "$packages" ]; then
    # shellcheck disable=SC2086
    cflags=$(pkg-config --cflags $packages)
    # shellcheck disable=SC2086
    libs=$(pkg-config --libs $packages)
fi
# Rebuild only when a source is newer than the binary.
# shellcheck disable=SC2086
if [ ! -x "$binary" ] || [ -n "$(find $watched "$fuzzer_source" -newer "$binary" 2>/dev/null | head -1)" ]; then
    # shellcheck disable=SC2086
    clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$s" $cflags $sources "$fuzzer_source" $libs -o "$binary"
fi

# New inputs go to a scratch corpus; the seed corpus in the source tree is
# only read. The scratch directories of the fuzzers go to the work folder.
rm -rf "$work_dir/corpus"
mkdir -p "$work_dir/corpus" "$work_dir/tmp"
cd "$work_dir"
# shellcheck disable=SC2086
TMPDIR="$work_dir/tmp" exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $options -print_final_stats=1 \
    -artifact_prefix="$work_dir/" "$work_dir/corpus" "$s/tests/fuzz/$corpus"
