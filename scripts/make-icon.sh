#!/usr/bin/env bash
# Draws Quelmar's icon (a five-pointed star on a night-sky disc) as a single
# 64 x 64, 256-colour image: resources/quelmar.ico, and its PNG for desktops
# (resources/desktop/quelmar.png). Needs ImageMagick, icoutils and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
star=$(python3 - <<'PY'
import math
points = []
for k in range(10):
    radius = 27 if k % 2 == 0 else 11
    angle = math.pi / 2 + k * math.pi / 5
    points.append(f"{32 + radius * math.cos(angle):.1f},{33 - radius * math.sin(angle):.1f}")
print(" ".join(points))
PY
)
/usr/bin/convert -size 64x64 xc:none \
  -fill '#1b2a5c' -draw 'circle 32,32 32,2' \
  -fill '#ffd34d' -stroke '#fff3c0' -strokewidth 1.5 -draw "polygon $star" \
  -background '#c0c0c0' -alpha remove -colors 256 -type Palette BMP3:"$tmp/icon.bmp"
/usr/bin/convert "$tmp/icon.bmp" -type Palette -colors 256 "$tmp/icon.png"
icotool -c -o resources/quelmar.ico "$tmp/icon.bmp" 2>/dev/null || /usr/bin/convert "$tmp/icon.bmp" resources/quelmar.ico
/usr/bin/convert resources/quelmar.ico resources/desktop/quelmar.png
icotool -l resources/quelmar.ico
