#!/usr/bin/env bash
# The window without a display to open: each way of lacking one (no
# variable, an X display nobody serves, a Wayland socket no compositor
# answers) ends with one line on standard error and status 1, never Qt's
# abort; an X display beside a silent Wayland socket is used instead.
#
# Usage: no_display_e2e.sh QUELMAR_BINARY
set -uo pipefail
binary=$1
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
touch "$runtime/wayland-stale"  # a socket's name with nothing listening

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
[ "$failures" -eq 0 ] && echo "every way without a display: one line, status 1"
exit $((failures > 0))
