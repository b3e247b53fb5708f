#!/bin/sh
# Builds the Debian package from an installed bundle:
#
#   packaging/make-deb.sh BUILD_DIR BUNDLE_DIR OUT_DIR
#
# BUILD_DIR is the configured build (its packaging/ folder holds the
# declaration and the package's documentation), BUNDLE_DIR the tree that
# `cmake --install BUILD_DIR --prefix BUNDLE_DIR --strip` laid out. Writes
# OUT_DIR/NAME_VERSION_ARCH.deb and prints its path:
#
#   /opt/NAME/                     the bundle, as the updater keeps it
#   /usr/bin/NAME                  a link to the bundle's executable
#   /usr/share/applications/, /usr/share/icons/hicolor/, /usr/share/metainfo/
#                                  the bundle's desktop files
#   /usr/share/doc/NAME/, /usr/share/man/man1/, /usr/share/lintian/overrides/
#   /usr/share/polkit-1/actions/APP_ID.update.policy
#                                  the polkit action of the update helper
#
# The dependencies come from the executable's libraries (dpkg-shlibdeps),
# and pkexec, which runs the update helper for updates of /opt/NAME.
# The desktop and icon caches are refreshed by dpkg's triggers; the package
# has no maintainer scripts.
# The declaration's values (app_id, package_name, version, ...) come from
# the build's packaging/release.env, which shellcheck cannot follow.
# shellcheck disable=SC2154
set -eu

fail() { printf 'make-deb: %s\n' "$*" >&2; exit 1; }

[ $# -eq 3 ] || { echo "usage: packaging/make-deb.sh BUILD_DIR BUNDLE_DIR OUT_DIR" >&2; exit 2; }
build_dir=$(cd -- "$1" && pwd -P) || fail "no build directory $1"
bundle_dir=$(cd -- "$2" && pwd -P) || fail "no bundle $2"
out_dir=$3
declaration="$build_dir/packaging/release.env"
[ -f "$declaration" ] || fail "$build_dir is not a configured build of Vostrel desktop (no packaging/release.env)"
# The declaration's values: package_name, version, summary, ...
# shellcheck source=/dev/null
. "$declaration"
templates="$build_dir/packaging/deb"
[ -x "$bundle_dir/$package_name" ] && [ -f "$bundle_dir/$bundle_marker" ] \
    || fail "$bundle_dir is not an installed bundle (no $package_name and $bundle_marker)"
for tool in dpkg-deb dpkg-shlibdeps gzip; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-deb.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
root="$work/root"
mkdir -p "$root/DEBIAN" "$root/opt" "$root/usr/bin" "$root/usr/share/doc/$package_name" \
    "$root/usr/share/man/man1" "$root/usr/share/lintian/overrides"

# The bundle.
cp -R -- "$bundle_dir" "$root/opt/$package_name"
# The link on the search path: between top-level directories, so absolute.
ln -s "/opt/$package_name/$package_name" "$root/usr/bin/$package_name"
# The desktop files, copied from the bundle.
cp -R -- "$bundle_dir/share/applications" "$bundle_dir/share/icons" "$bundle_dir/share/metainfo" "$root/usr/share/"

# Documentation: copyright, the changelog, the manual page, the overrides of
# lintian tags that a bundle in /opt raises by design.
cp -- "$templates/copyright" "$root/usr/share/doc/$package_name/copyright"
changelog_date=$(LC_ALL=C date -u -R -d "$release_date 12:00:00 UTC")
{
    printf '%s (%s) stable; urgency=medium\n\n' "$package_name" "$version"
    printf '  * Release %s of %s desktop.\n\n' "$version" "$display_name"
    printf ' -- %s  %s\n' "$maintainer" "$changelog_date"
} | gzip -9n >"$root/usr/share/doc/$package_name/changelog.gz"
gzip -9n <"$templates/$package_name.1" >"$root/usr/share/man/man1/$package_name.1.gz"
cp -- "$templates/lintian-overrides" "$root/usr/share/lintian/overrides/$package_name"
# The polkit action of the update helper, which pkexec runs for updates.
mkdir -p "$root/usr/share/polkit-1/actions"
cp -- "$templates/$app_id.update.policy" "$root/usr/share/polkit-1/actions/$app_id.update.policy"

# Owners are written as root (dpkg-deb --root-owner-group); the modes are
# the usual ones whatever the umask of the build.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/opt/$package_name/$package_name" "$root/opt/$package_name/install.sh" "$root/opt/$package_name/vostrel-update-helper"

# Dependencies from the libraries of the executable, of the hand-over, program
# and window system modules it loads and of the page bridge WebKit loads. dpkg-shlibdeps wants a source package's control
# file in the current directory.
mkdir -p "$work/source/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package_name" "$package_name" >"$work/source/debian/control"
depends=$(cd "$work/source" && dpkg-shlibdeps -O -e"$root/opt/$package_name/$package_name" -e"$root/opt/$package_name/lib$package_name.so" -e"$root/opt/$package_name/libvostrel-hand-over.so" -e"$root/opt/$package_name/libvostrel-shell-gtk.so" -e"$root/opt/$package_name/web-extensions/libvostrel-page-bridge.so" -e"$root/opt/$package_name/vostrel-update-helper" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
# WebKit runs the web processes in its bubblewrap sandbox, with the D-Bus
# proxy between them and the session's buses.
depends="$depends, bubblewrap, xdg-dbus-proxy"
architecture=$(dpkg --print-architecture)
installed_size=$(du -sk --apparent-size "$root" | cut -f 1)
{
    printf 'Package: %s\n' "$package_name"
    printf 'Version: %s\n' "$version"
    printf 'Architecture: %s\n' "$architecture"
    printf 'Maintainer: %s\n' "$maintainer"
    printf 'Installed-Size: %s\n' "$installed_size"
    printf 'Depends: %s, pkexec\n' "$depends"
    printf 'Section: web\n'
    printf 'Priority: optional\n'
    printf 'Homepage: %s\n' "$homepage"
    printf 'Description: %s\n' "$summary"
    printf '%s\n\n%s\n' "$description_1" "$description_2" | fold -s -w 72 | sed -e 's/ *$//' -e 's/^$/./' -e 's/^/ /'
} >"$root/DEBIAN/control"

(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"

mkdir -p "$out_dir"
deb="$out_dir/${package_name}_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
