#!/usr/bin/env bash
# End to end on a real X server: starts the quelmar program with a stray
# argument (the command line is ignored), types the worked star with real
# key presses, transforms with Space on the focused button, grabs the
# screen, closes with Escape and checks the exit status, then once more
# ending with Enter in the u' field (the OK command).
#
# Usage: linux_window_e2e.sh QUELMAR_BINARY SCREENSHOT.png
# Needs xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
binary=$1
screenshot=$2

source "$(dirname "$0")/x11_window.sh"
inside_xvfb 120 800x600x24 "$0" "$@"

start_window() {
  "$binary" --ignored-argument &
  pid=$!
  wait_for_quelmar_window "$pid" 300
}

expect_exit_zero() {
  local status=0
  timeout 10 tail --pid="$pid" -f /dev/null || { echo "quelmar did not end"; kill "$pid"; exit 1; }
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "quelmar ended with status $status"; exit 1; }
}

start_window
for text in 16.5 15.2 14.7 14.5 0.05 0.02 0.02 0.03; do
  xdotool type --delay 20 "$text"
  xdotool key Tab
done
xdotool key space  # the focus is on Transform
sleep 0.5
import -window root -crop 486x257+157+171 "$screenshot" 2>/dev/null ||
  import -window root "$screenshot"
xdotool key Escape
expect_exit_zero
echo "Escape: ended with status 0"

start_window
xdotool type --delay 20 "16.5"
xdotool key Return
expect_exit_zero
echo "Enter in u': ended with status 0"
