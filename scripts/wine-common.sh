# shellcheck shell=bash
# A private, fresh Wine prefix for running the Windows build; sourced.
# Each wine call is bounded with timeout, so nothing can hang a run.

WINE_COMMON_BUILD_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build

# wine_prefix_new MODE: MODE "null" (no display at all) or "x11" (under Xvfb).
# A prefix takes about 700 MB (Wine copies its DLLs into it), so it is made
# where more room is free, the temporary folder or the build folder. A failed
# set-up is tried once more, and shows what Wine said and the room left.
wine_prefix_new() {
  local mode=$1 attempt log
  export WINEPREFIX WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  log=$(mktemp)
  for attempt in 1 2; do
    WINEPREFIX=$(mktemp -d "$(wine_prefix_parent)/wineprefix.XXXXXX")
    if WINEDEBUG=fixme-all wine_prefix_fill "$mode" >"$log" 2>&1; then
      rm -f "$log"
      export WINEDEBUG=-all
      return 0
    fi
    echo "setting up a Wine prefix failed (attempt $attempt of 2); Wine said:"
    tail -n 30 "$log"
    df -h "$WINEPREFIX"
    timeout 30 wineserver -k || true
    wine_prefix_done
  done
  rm -f "$log"
  return 1
}

# The folder with the most free room of the temporary folder and the build
# folder.
wine_prefix_parent() {
  local temporary=${TMPDIR:-/tmp} temporary_free build_free
  mkdir -p "$WINE_COMMON_BUILD_DIR"
  temporary_free=$(df -Pk "$temporary" | awk 'NR == 2 { print $4 }')
  build_free=$(df -Pk "$WINE_COMMON_BUILD_DIR" | awk 'NR == 2 { print $4 }')
  if [ "$build_free" -gt "$temporary_free" ]; then echo "$WINE_COMMON_BUILD_DIR"; else echo "$temporary"; fi
}

# Boots the prefix in $WINEPREFIX, checks that it is whole, adds the fonts and
# the display mode. Returns non-zero on the first step that fails.
wine_prefix_fill() {
  timeout 120 wineboot -i || return
  timeout 60 wineserver -w || return
  local system32=$WINEPREFIX/drive_c/windows/system32
  [ -s "$system32/reg.exe" ] && [ -s "$system32/user32.dll" ] ||
    { echo "wineboot left an incomplete prefix (no reg.exe or user32.dll)"; return 1; }
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" || return
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" || return
  if [ "$1" = null ]; then
    timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || return
  else
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || return
  fi
  timeout 60 wineserver -w
}

wine_prefix_done() {
  timeout 60 wineserver -w || true
  rm -rf "$WINEPREFIX"
}
