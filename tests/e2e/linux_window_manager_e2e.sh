#!/usr/bin/env bash
# The real program under a real window manager (openbox on Xvfb): its frame
# is centred on the screen, it asks for exactly a caption with the system
# menu and close box (no minimize or maximize box, no sizing), it offers its
# icon at every size with transparent corners, and it ends when its window
# is destroyed from outside.
#
# Usage: linux_window_manager_e2e.sh QUELMAR_BINARY
# Needs xvfb-run, openbox, xdotool and xprop, xwininfo (x11-utils).
set -euo pipefail
binary=$1

source "$(dirname "$0")/x11_window.sh"
inside_xvfb 120 1024x768x24 "$0" "$@"

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$binary" &
pid=$!
wait_for_quelmar_window "$pid" 300
failures=0
check() {  # check WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: $2, expected $3"; failures=$((failures + 1)); fi
}

# The frame (the client area and the window manager's extents) is centred.
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
frame_centre_x=$(((2 * (x - left) + width + left + right) / 2))
frame_centre_y=$(((2 * (y - top) + height + top + bottom) / 2))
check "frame centred across (centre x)" "$((frame_centre_x >= 511 && frame_centre_x <= 513))" 1
check "frame centred down (centre y)" "$((frame_centre_y >= 383 && frame_centre_y <= 385))" 1
check "client area 486 x 257" "${width}x$height" "486x257"

# Motif hints: functions move + close, decorations border + title + menu.
hints=$(xprop -id "$window" _MOTIF_WM_HINTS | sed 's/.*= //')
check "window manager hints" "$hints" "0x3, 0x24, 0x1a, 0x0, 0x0"

# The icon offered to the window manager: several sizes (sharp at 2x), each
# transparent in its corner (ARGB 0: no grey square behind the badge).
sizes=$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON = //' | /usr/bin/python3 -c "
import sys
values, sizes, at = [int(v) for v in sys.stdin.read().replace(' ', '').split(',')], [], 0
while at + 2 <= len(values):
    width, height = values[at], values[at + 1]
    pixels = values[at + 2:at + 2 + width * height]
    assert pixels[0] >> 24 == 0, f'the {width} x {height} icon has an opaque corner'
    sizes.append(width)
    at += 2 + width * height
print(' '.join(map(str, sorted(sizes))))")
check "icon sizes offered" "$sizes" "16 22 24 32 48 64 128 256"

# Destroyed from outside: the program ends, as after Cancel.
xdotool windowclose "$window"
status=0
timeout 10 tail --pid="$pid" -f /dev/null || { echo "FAILED: still running after its window was destroyed"; kill "$pid"; exit 1; }
wait "$pid" || status=$?
check "ends when its window is destroyed" "$status" 0

[ "$failures" -eq 0 ] || exit 1
echo "window manager checks passed"
