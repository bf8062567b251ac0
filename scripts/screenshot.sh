#!/usr/bin/env bash
# Remakes docs/quelmar-linux.png: the real window with the worked star
# transformed, rendered offscreen.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$QUELMAR_ROOT/docs"
QT_QPA_PLATFORM=offscreen "$QUELMAR_ROOT/build/release/tests/window_screenshot" \
  "$QUELMAR_ROOT/docs/quelmar-linux.png"
echo "wrote docs/quelmar-linux.png"
