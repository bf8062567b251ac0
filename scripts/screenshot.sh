#!/usr/bin/env bash
# Remakes docs/quelmar-linux.png and docs/quelmar-linux-1.5x.png: the real
# window with the worked star transformed, rendered offscreen at 1x and on a
# 144 dpi (1.5x) desktop.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$QUELMAR_ROOT/docs"
QT_QPA_PLATFORM=offscreen "$QUELMAR_ROOT/build/release/tests/window_screenshot" \
  "$QUELMAR_ROOT/docs/quelmar-linux.png"
QT_QPA_PLATFORM=offscreen QT_FONT_DPI=144 "$QUELMAR_ROOT/build/release/tests/window_screenshot" \
  "$QUELMAR_ROOT/docs/quelmar-linux-1.5x.png"
echo "wrote docs/quelmar-linux.png and docs/quelmar-linux-1.5x.png"
