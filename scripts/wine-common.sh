# A private, fresh Wine prefix for running the Windows build; sourced.
# Each wine call is bounded with timeout, so nothing can hang a run.

# wine_prefix_new MODE: MODE "null" (no display at all) or "x11" (under Xvfb).
wine_prefix_new() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d)
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  timeout 120 wineboot -i >/dev/null 2>&1
  timeout 60 wineserver -w
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  if [ "$1" = null ]; then
    timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  else
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  fi
  timeout 60 wineserver -w
}

wine_prefix_done() {
  timeout 60 wineserver -w || true
  rm -rf "$WINEPREFIX"
}
