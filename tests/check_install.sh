#!/usr/bin/env bash
# `cmake --install` puts the GUI program, its desktop entry and its icon where desktops look for
# them (XDG: share/applications, share/icons/hicolor/<size>/apps).
set -euo pipefail
build=${1:?build dir}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest" >/dev/null
fail=0
for f in bin/verudov share/applications/vesk.desktop share/icons/hicolor/scalable/apps/vesk.svg \
         share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vesk.png; do
  [ -s "$dest/$f" ] || { echo "not installed: $f"; fail=1; }
done
entry="$dest/share/applications/vesk.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Exec=verudov' 'Icon=vesk' 'Name=VESK加速器'; do
  grep -qxF "$line" "$entry" || { echo "vesk.desktop lacks: $line"; fail=1; }
done
# Each PNG is a real picture of its size.
for size in 16 48 256; do
  png="$dest/share/icons/hicolor/${size}x${size}/apps/vesk.png"
  head -c 24 "$png" | od -An -tx1 | tr -d ' \n' | grep -q "^89504e470d0a1a0a" || { echo "not a PNG: $png"; fail=1; }
  w=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4}')
  [ "$w" = "$size" ] || { echo "$png is $w wide, not $size"; fail=1; }
done
[ "$fail" = 0 ] && echo "installed: program, desktop entry, icons"
exit "$fail"
