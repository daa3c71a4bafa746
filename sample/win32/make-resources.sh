#!/usr/bin/env bash
# Regenerates the dialog's icon (128) and the list's row bitmap (130) with ImageMagick. The results are
# committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/res"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A blue chip with a white downward arrow: "download to the device".
for s in 32 16; do
  k=$((s / 16))
  convert -size "${s}x${s}" xc:none \
    -fill '#1f5fa8' -draw "roundrectangle $((k)),$((k)) $((s - 1 - k)),$((s - 1 - k)) $((3 * k)),$((3 * k))" \
    -fill white -draw "polygon $((5 * k)),$((8 * k)) $((11 * k)),$((8 * k)) $((8 * k)),$((13 * k))" \
    -draw "rectangle $((7 * k)),$((3 * k)) $((9 * k - 1)),$((8 * k))" \
    "$tmp/icon$s.png"
done
convert "$tmp/icon32.png" "$tmp/icon16.png" ZUVQEX_Sample.ico
# 2 x 24 white pixels: only its height matters (it sets the list's row height; white is the mask).
convert -size 2x24 xc:white -type TrueColor BMP3:ListRow.bmp
