#!/usr/bin/env bash
# Draws Quelmar's icon (a five-pointed star on a night-sky disc), the artwork
# of resources/desktop/quelmar.svg, into every image the programs use, all
# transparent around the disc:
#  - resources/quelmar.ico: the executable's icon resource 128, one 64 x 64
#    image of 256 colours with a transparency mask;
#  - resources/desktop/icons/quelmar-N.png, N = 16 22 24 32 48 64 128 256:
#    the desktop's hicolor icons, the Linux window's sizes and the favicon;
#  - resources/desktop/quelmar.png: the 64 x 64 one.
# Needs ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The artwork at 256 x 256 (the SVG's 64 x 64 units, four pixels each);
# every smaller size is resized from it.
star=$(python3 - <<'PY'
import re
svg = open("resources/desktop/quelmar.svg").read()
points = re.search(r'polygon points="([^"]+)"', svg).group(1).split()
print(" ".join(f"{4 * float(x):.1f},{4 * float(y):.1f}" for x, y in (p.split(",") for p in points)))
PY
)
/usr/bin/convert -size 256x256 xc:none \
  -fill '#1b2a5c' -draw 'circle 128,128 128,8' \
  -fill '#ffd34d' -stroke '#fff3c0' -strokewidth 6 -draw "polygon $star" \
  PNG32:"$tmp/256.png"
mkdir -p resources/desktop/icons
for size in 16 22 24 32 48 64 128 256; do
  /usr/bin/convert "$tmp/256.png" -filter Lanczos -resize ${size}x${size} \
    -define png:exclude-chunks=date,time PNG32:resources/desktop/icons/quelmar-$size.png
done
cp resources/desktop/icons/quelmar-64.png resources/desktop/quelmar.png

# The icon resource: the 64 x 64 image in 255 colours (its edge blended
# into the disc's blue), and a mask that is transparent where the image is
# less than half opaque, as a Windows icon holds them.
/usr/bin/convert resources/desktop/icons/quelmar-64.png -background '#1b2a5c' -alpha remove \
  -colors 255 -type Palette -compress none BMP3:"$tmp/colours.bmp"
/usr/bin/convert resources/desktop/icons/quelmar-64.png -alpha extract -depth 8 gray:"$tmp/alpha"
python3 - "$tmp/colours.bmp" "$tmp/alpha" resources/quelmar.ico <<'PY'
import struct
import sys

bmp, alpha = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
offset, = struct.unpack_from("<I", bmp, 10)
header_size, width, height, _, bits = struct.unpack_from("<IiiHH", bmp, 14)
colours_used, = struct.unpack_from("<I", bmp, 46)
assert (width, height, bits) == (64, 64, 8), (width, height, bits)
colours = colours_used or 256
palette = [bmp[14 + header_size + 4 * k:14 + header_size + 4 * k + 4] for k in range(colours)]
rows = [bmp[offset + 64 * y:offset + 64 * y + 64] for y in range(64)]  # bottom-up
# Index of black, for the pixels the mask makes transparent (screen AND
# mask, then XOR colour: black leaves the screen as it is).
if b"\0\0\0\0" not in palette:
    palette.append(b"\0\0\0\0")
black = palette.index(b"\0\0\0\0")
palette += [b"\0\0\0\0"] * (256 - len(palette))
pixels, mask = bytearray(), bytearray()
for y in range(64):  # bottom-up, as the rows are
    top = 63 - y
    row = bytearray(rows[y])
    bitmask = 0
    for x in range(64):
        if alpha[top * 64 + x] < 128:
            row[x] = black
            bitmask |= 1 << (63 - x)
    pixels += row
    mask += bitmask.to_bytes(8, "big")  # 64 bits: already a multiple of 32
image = struct.pack("<IiiHHIIiiII", 40, 64, 128, 1, 8, 0, len(pixels) + len(mask), 0, 0, 256, 0)
image += b"".join(palette) + pixels + mask
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 64, 64, 0, 0, 1, 8, len(image), 22)
open(sys.argv[3], "wb").write(icon + image)
PY
ls -l resources/quelmar.ico resources/desktop/quelmar.png resources/desktop/icons
