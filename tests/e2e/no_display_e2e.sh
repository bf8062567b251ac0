#!/usr/bin/env bash
# The window without a display to open: each way of lacking one (no
# variable, an X display nobody serves, a Wayland socket no compositor
# answers) or a Qt platform plugin to draw with (not installed, such as
# Wayland's without qt6-wayland) ends with one line on standard error and
# status 1, never Qt's abort; an X display beside a silent Wayland socket, or
# beside a compositor whose plugin is missing, is used instead.
#
# Usage: no_display_e2e.sh QUELMAR_BINARY
set -uo pipefail
binary=$1
runtime=$(mktemp -d)
compositor=
trap '[ -z "$compositor" ] || kill "$compositor"; rm -rf "$runtime"' EXIT
touch "$runtime/wayland-stale"  # a socket's name with nothing listening
plugins=$(qtpaths6 --plugin-dir)/platforms
# A socket that takes connections as a compositor's does (and says nothing).
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(300)' \
  "$runtime/wayland-listening" &
compositor=$!
for _ in $(seq 50); do [ -S "$runtime/wayland-listening" ] && break; sleep 0.1; done

failures=0
expect() {  # expect "what" "message" env...
  local what=$1 message=$2
  shift 2
  local out status
  out=$(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" "$@" \
    timeout 20 "$binary" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 1 ] || [ "$out" != "$message" ]; then
    echo "FAIL $what: status $status, said: $out"
    failures=$((failures + 1))
  fi
}

expect "no display at all" \
  "quelmar: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it from a desktop session)"
expect "an X display nobody serves" "quelmar: cannot open the display DISPLAY=:987" DISPLAY=:987
expect "a Wayland socket that is missing" \
  "quelmar: cannot open the display WAYLAND_DISPLAY=wayland-9 (no compositor answers at $runtime/wayland-9)" \
  WAYLAND_DISPLAY=wayland-9
expect "a stale Wayland socket" \
  "quelmar: cannot open the display WAYLAND_DISPLAY=$runtime/wayland-stale (no compositor answers at $runtime/wayland-stale)" \
  WAYLAND_DISPLAY="$runtime/wayland-stale"
expect "Wayland asked for, silent, with X beside it" \
  "quelmar: cannot open the display WAYLAND_DISPLAY=wayland-9 (no compositor answers at $runtime/wayland-9)" \
  WAYLAND_DISPLAY=wayland-9 DISPLAY=:987 QT_QPA_PLATFORM=wayland
expect "a silent Wayland socket, X beside it unserved" "quelmar: cannot open the display DISPLAY=:987" \
  WAYLAND_DISPLAY=wayland-9 DISPLAY=:987
expect "X11 asked for, DISPLAY not set" \
  "quelmar: cannot open a display: QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set" \
  QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-9
expect "a platform no plugin provides" \
  "quelmar: cannot load Qt's platform plugin \"nonesuch\": not installed in $plugins" \
  QT_QPA_PLATFORM=nonesuch
if compgen -G "$plugins/libqwayland*" >/dev/null; then
  echo "Qt's Wayland plugin is installed here: a compositor without it is not tried"
else
  expect "a compositor, Qt's Wayland plugin missing" \
    "quelmar: cannot load Qt's platform plugin \"wayland\": not installed in $plugins (Debian's qt6-wayland has it)" \
    WAYLAND_DISPLAY=wayland-listening
  expect "a compositor, Qt's Wayland plugin missing, asked for with options" \
    "quelmar: cannot load Qt's platform plugin \"wayland\": not installed in $plugins (Debian's qt6-wayland has it)" \
    WAYLAND_DISPLAY=wayland-listening "QT_QPA_PLATFORM=wayland:nodecorations"
  # With X beside it (XWayland) the window opens there, without a word from Qt.
  if command -v xvfb-run >/dev/null; then
    said=$(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
      WAYLAND_DISPLAY=wayland-listening timeout 30 xvfb-run -a -s "-noreset" \
      timeout 3 "$binary" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 124 ] || [ -n "$said" ]; then
      echo "FAIL a compositor without Qt's Wayland plugin, X beside it: status $status, said: $said"
      failures=$((failures + 1))
    fi
  fi
fi
[ "$failures" -eq 0 ] && echo "every way without a display or a platform plugin: one line, status 1"
exit $((failures > 0))
