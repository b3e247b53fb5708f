#!/usr/bin/env bash
# Makes a release of Vostrel desktop in one command:
#
#   scripts/release.sh VERSION --key SECRET_KEY_FILE --out DIR
#       [--notes-file FILE] [--url-base URL] [--public-key FILE] [--prebuilt BUILD_DIR]
#
# 1. the release build (build-release/, or $VOSTREL_RELEASE_BUILD_DIR), with
#    -DVOSTREL_VERSION=VERSION, at the product's own origin;
# 2. the bundle, laid out and stripped by `cmake --install --strip`, and the
#    program's size (the executable and its window system module);
# 3. the update package (vostrel-tool package), DIR/vostrel-desktop-VERSION.tar.gz;
# 4. the Debian package, DIR/vostrel-desktop_VERSION_ARCH.deb (checked with
#    lintian when it is installed);
# 5. the package's minisign signature, DIR/vostrel-desktop-VERSION.tar.gz.minisig,
#    with "version:VERSION" in its trusted comment (minisign asks for the
#    key's password);
# 6. the update manifest, DIR/latest.json (vostrel-tool release-manifest),
#    naming URL_BASE/vostrel-desktop-VERSION.tar.gz;
# 7. the check: the package installed with `vostrel-tool install` into a
#    temporary bundle, exactly as the updater installs it (verified against
#    the public key the program carries, or --public-key FILE), and the
#    installed program's `--version` must say "Vostrel VERSION".
#
# --prebuilt BUILD_DIR skips step 1 and packages that build as it is (it must
# be built, and configured for VERSION): the test suite uses it with its own
# build. Ends with status 0 only when every step passed.
# The declaration's values (app_id, package_name, version, ...) come from
# the build's packaging/release.env, which shellcheck cannot follow.
# shellcheck disable=SC2154
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
default_url_base="https://app.vostrel.com/downloads/desktop"

say() { printf 'release: %s\n' "$*"; }
fail() { printf 'release: %s\n' "$*" >&2; exit 1; }
usage_text() {
    echo "usage: scripts/release.sh VERSION --key SECRET_KEY_FILE --out DIR"
    echo "           [--notes-file FILE] [--url-base URL] [--public-key FILE] [--prebuilt BUILD_DIR]"
}
usage() {
    usage_text >&2
    exit 2
}

version=
key=
out=
notes_file=
url_base=$default_url_base
public_key=
prebuilt=
[ $# -ge 1 ] || usage
while [ $# -gt 0 ]; do
    case $1 in
        --key | --out | --notes-file | --url-base | --public-key | --prebuilt)
            [ $# -ge 2 ] || usage
            case $1 in
                --key) key=$2 ;;
                --out) out=$2 ;;
                --notes-file) notes_file=$2 ;;
                --url-base) url_base=${2%/} ;;
                --public-key) public_key=$2 ;;
                --prebuilt) prebuilt=$2 ;;
            esac
            shift 2
            ;;
        -h | --help) usage_text; exit 0 ;;
        -*) usage ;;
        *)
            [ -z "$version" ] || usage
            version=$1
            shift
            ;;
    esac
done
[ -n "$version" ] && [ -n "$key" ] && [ -n "$out" ] || usage

# A version as the updater compares them: major.minor.patch, no leading zeros,
# no pre-release or build part.
number='(0|[1-9][0-9]*)'
[[ $version =~ ^$number\.$number\.$number$ ]] || fail "VERSION is major.minor.patch (like 0.2.0), not \"$version\""
[ -f "$key" ] && [ -r "$key" ] || fail "cannot read the secret key $key"
key=$(cd "$(dirname "$key")" && pwd -P)/$(basename "$key")
case $key in
    "$source_dir"/*) fail "the secret key $key is inside the repository; it belongs outside it (see RELEASING.md)" ;;
esac
[ -z "$notes_file" ] || [ -r "$notes_file" ] || fail "cannot read the notes $notes_file"
[ -z "$public_key" ] || [ -r "$public_key" ] || fail "cannot read the public key $public_key"
for tool in cmake minisign dpkg-deb dpkg-shlibdeps timeout; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# 1. The release build.
if [ -n "$prebuilt" ]; then
    build_dir=$(cd "$prebuilt" && pwd -P) || fail "no build directory $prebuilt"
    say "using the build in $build_dir as it is"
else
    command -v ninja >/dev/null || fail "ninja is missing (scripts/setup.sh installs it)"
    build_dir=${VOSTREL_RELEASE_BUILD_DIR:-$source_dir/build-release}
    say "release build of $version in $build_dir"
    # The product's own origin: no base URL from the environment or an
    # earlier configuration of this directory.
    env -u VOSTREL_APP_URL cmake -S "$source_dir" -B "$build_dir" -G Ninja -UVOSTREL_APP_URL \
        -DCMAKE_BUILD_TYPE=Release -DVOSTREL_VERSION="$version" -DVOSTREL_RELEASE_DATE="$(date -u +%F)" \
        -DVOSTREL_WARNINGS_AS_ERRORS=ON -DVOSTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build_dir" --target vostrel-desktop vostrel-tool -j "${VOSTREL_BUILD_JOBS:-$(nproc)}"
fi
declaration="$build_dir/packaging/release.env"
[ -f "$declaration" ] || fail "$build_dir is not a configured build of Vostrel desktop"
release_version=$version
# The declaration's values: app_id, display_name, package_name, version, ...
# shellcheck source=/dev/null
. "$declaration"
[ "$version" = "$release_version" ] \
    || fail "the build in $build_dir is version $version, not $release_version (configure it with -DVOSTREL_VERSION=$release_version)"
tool="$build_dir/tools/vostrel-tool/vostrel-tool"
[ -x "$tool" ] && [ -x "$build_dir/src/main/$package_name" ] || fail "$build_dir has no built $package_name and vostrel-tool"

mkdir -p "$out"
out=$(cd "$out" && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-release.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# 2. The bundle, as the updater and the .deb install it.
bundle="$work/stage/$package_name"
cmake --install "$build_dir" --prefix "$bundle" --strip >/dev/null
# The program's code is the executable and the modules it loads (the
# hand-over and the program, counted together, and the window system); the
# target holds for them together.
megabytes() { awk -v s="$1" 'BEGIN { printf "%.2f", s / 1000000 }'; }
executable_size=$(stat -c %s "$bundle/$package_name")
program_module_size=$(( $(stat -c %s "$bundle/lib$package_name.so") + $(stat -c %s "$bundle/libvostrel-hand-over.so") ))
module_size=$(stat -c %s "$bundle/libvostrel-shell-gtk.so")
size=$((executable_size + program_module_size + module_size))
say "$package_name executable: $executable_size bytes ($(megabytes "$executable_size") MB), program and hand-over modules: $program_module_size bytes ($(megabytes "$program_module_size") MB), window system module: $module_size bytes ($(megabytes "$module_size") MB), together $(megabytes "$size") MB; the target is at most 1.5 MB"
if [ "$size" -gt 1500000 ]; then
    say "warning: the program is larger than 1.5 MB"
fi

# 3. The update package.
package="$out/$package_name-$version.tar.gz"
"$tool" package "$bundle" "$package"
say "update package: $package"

# 4. The Debian package.
deb=$("$source_dir/packaging/make-deb.sh" "$build_dir" "$bundle" "$out")
say "Debian package: $deb"
if command -v lintian >/dev/null; then
    report=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true)
    if printf '%s\n' "$report" | grep -q '^[EW]: '; then
        printf '%s\n' "$report" >&2
        fail "lintian reports errors or warnings for $deb"
    fi
else
    say "lintian is not installed: the .deb was not checked"
fi

# 5. The signature. The trusted comment binds it to this version.
signature="$package.minisig"
rm -f -- "$signature"
minisign -S -s "$key" -m "$package" -x "$signature" \
    -t "$(printf 'timestamp:%s\tversion:%s' "$(date +%s)" "$version")" >/dev/null
say "signature: $signature"

# 6. The manifest.
manifest="$out/latest.json"
notes=()
[ -z "$notes_file" ] || notes=(--notes-file "$notes_file")
"$tool" release-manifest --version "$version" --url "$url_base/$(basename "$package")" \
    --signature "$signature" "${notes[@]}" --output "$manifest"
"$tool" manifest "$manifest" --current 0.0.0 >/dev/null || fail "the update check cannot read $manifest"
say "manifest: $manifest"

# 7. The check: install the package into a bundle of its own, as the updater
# does, and ask the installed program for its version. (Without a display,
# so that a program that does not know --version cannot open a window.)
check="$work/check/$package_name"
mkdir -p "$check"
printf '%s\n' "$app_id" >"$check/$bundle_marker"
key_argument=()
[ -z "$public_key" ] || key_argument=(--public-key "$public_key")
"$tool" install "$package" "$signature" "$check" --version "$version" "${key_argument[@]}" >/dev/null \
    || fail "vostrel-tool install refused the package it just made (is $key the product's release key? --public-key checks against another)"
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$check/$package_name" --version 2>"$work/version-errors" || true)
expected="$display_name $version"
if [ "$answer" != "$expected" ]; then
    [ ! -s "$work/version-errors" ] || sed 's/^/    /' "$work/version-errors" >&2
    fail "the installed program answers \"$answer\" to --version, not \"$expected\""
fi
say "installed and checked: $answer"

say "done; in $out:"
for file in "$deb" "$package" "$signature" "$manifest"; do
    printf '  %s  %s\n' "$(sha256sum "$file" | cut -c 1-64)" "$(basename "$file")"
done
