#!/usr/bin/env bash
# End to end with the real Quelmar.exe under Wine on an X server: real key
# presses type the worked star, Tab to Transform, Enter presses it, the
# window is grabbed, Escape ends the program, whose status must be 0.
#
# Usage: windows_exe_e2e.sh Quelmar.exe SCREENSHOT.png
# Needs wine, xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
exe=$(realpath "$1")
screenshot=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/x11_window.sh"
inside_xvfb 300 800x600x24 "$0" "$@"
source "$here/../../scripts/wine-common.sh"
wine_prefix_new x11
trap wine_prefix_done EXIT

timeout 120 wine "$exe" --ignored-argument &
pid=$!
wait_for_quelmar_window "$pid" 300

for text in 16.5 15.2 14.7 14.5 0.05 0.02 0.02 0.03; do
  xdotool type --delay 30 "$text"
  xdotool key Tab
done
xdotool key Return  # the focus is on Transform: Enter presses it
sleep 1
import -window "$window" "$screenshot"
xdotool key Escape

status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "Quelmar.exe ended with status $status"; exit 1; }
echo "Quelmar.exe: typed, transformed, ended by Escape with status 0"
