#!/usr/bin/env bash
# The Windows executable's tests, run on Linux: builds Quelmar.exe and the
# Win32 dialog test, decodes the executable's resources, runs the dialog
# test under Wine with no display, then the real Quelmar.exe end to end
# under Wine on Xvfb.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/wine-common.sh"

ensure_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine \
  python3 python3-pefile xvfb xauth xdotool imagemagick
bash "$QUELMAR_ROOT/scripts/build-windows.sh" -DQUELMAR_BUILD_TESTS=ON
build=$QUELMAR_ROOT/build/windows

echo "== resources of Quelmar.exe"
/usr/bin/python3 "$QUELMAR_ROOT/tests/win32/check_exe_resources.py" "$build/shell/Quelmar.exe" \
  "$QUELMAR_ROOT/resources/quelmar.rc" "$QUELMAR_ROOT/resources/resource_ids.h"

echo "== Win32 dialog test under Wine (null display driver)"
wine_prefix_new null
status=0
timeout 120 wine "$build/tests/win32_dialog_test.exe" || status=$?
wine_prefix_done
[ "$status" -eq 0 ] || { echo "win32_dialog_test failed with status $status"; exit 1; }

echo "== Quelmar.exe end to end under Wine on Xvfb"
bash "$QUELMAR_ROOT/tests/e2e/windows_exe_e2e.sh" "$build/shell/Quelmar.exe" \
  "$build/quelmar-windows.png"
