#!/bin/sh
# Renders icon.svg into the application icons beside it:
#   32x32.png, 128x128.png, 128x128@2x.png, icon.icns (macOS), icon.ico (Windows).
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and ImageMagick's convert.
# The generated files are committed; run this again after changing icon.svg.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
svg="$here/icon.svg"
for tool in rsvg-convert png2icns convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-icons.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

render() {  # size output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png --output "$2" "$svg"
}

render 32 "$here/32x32.png"
render 128 "$here/128x128.png"
render 256 "$here/128x128@2x.png"

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$work/$size.png"
done

# The icns sizes macOS 10.13 uses (the 1024 image is the 512 @2x one).
png2icns "$work/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" "$work/1024.png" >/dev/null
mv "$work/icon.icns" "$here/icon.icns"

# Windows: the usual sizes in one file, without time stamps so a rerun changes nothing.
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  -strip "$here/icon.ico"

echo "icons written to $here"
