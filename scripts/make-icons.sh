#!/usr/bin/env bash
# Renders every application icon, and the launcher page's image, from the one
# source drawing config/icons/source.mvg (ImageMagick's vector format, so the
# ImageMagick that setup.sh installs is all it needs). A maintainer tool: the
# rendered files are committed, and the build only reads them.
#
#   config/icons/32x32.png         32 x 32    (decoded into the default window icon)
#   config/icons/128x128.png       128 x 128
#   config/icons/128x128@2x.png    256 x 256
#   config/icons/icon.icns         16 to 1024, PNG entries
#   config/icons/icon.ico          16 to 256
#   dist/icon.png                  128 x 128  (the launcher page's image)
#
# Every PNG is 8-bit RGBA and fully opaque, with no metadata chunks, so that
# running the script again gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

icons=config/icons
source_drawing=$icons/source.mvg

if ! command -v convert >/dev/null; then
  echo "make-icons: ImageMagick's convert is missing; run scripts/setup.sh" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One large rendering; every size is an exact box-filtered reduction of it, so
# edges stay sharp and no filter ringing lights up the grey ground.
convert -size 1024x1024 "mvg:$source_drawing" -alpha off "$work/1024.png"

# render SIZE OUT: SIZE x SIZE, 8-bit RGBA (PNG32), opaque, without metadata.
render() {
  convert "$work/1024.png" -filter Box -resize "$1x$1" -alpha on -strip \
    -define png:exclude-chunks=date,time "PNG32:$2"
}

render 32 "$icons/32x32.png"
render 128 "$icons/128x128.png"
render 256 "$icons/128x128@2x.png"
render 128 dist/icon.png

# icon.ico: ImageMagick writes the ICO directory itself.
for size in 16 24 32 48 64 256; do
  render "$size" "$work/ico-$size.png"
done
convert "$work"/ico-{16,24,32,48,64,256}.png -strip "$icons/icon.ico"

# icon.icns: the header "icns" and the file length, then entries of a 4-byte
# type, a 4-byte length (with its 8-byte entry header) and PNG data; all
# lengths big-endian. Types: icp4 16, icp5 32, ic07 128, ic08 256, ic09 512,
# ic10 1024 (512@2x).
be32() {
  printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))"
  printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"
}
entries=$work/icns-entries
: >"$entries"
for pair in icp4:16 icp5:32 ic07:128 ic08:256 ic09:512 ic10:1024; do
  type=${pair%%:*}
  size=${pair#*:}
  render "$size" "$work/icns-$size.png"
  length=$(($(stat -c %s "$work/icns-$size.png") + 8))
  { printf %s "$type"; be32 "$length"; cat "$work/icns-$size.png"; } >>"$entries"
done
{ printf icns; be32 $(($(stat -c %s "$entries") + 8)); cat "$entries"; } >"$icons/icon.icns"

for f in "$icons"/32x32.png "$icons"/128x128.png "$icons"/128x128@2x.png "$icons"/icon.icns "$icons"/icon.ico dist/icon.png; do
  echo "make-icons: wrote $f ($(stat -c %s "$f") bytes)"
done
