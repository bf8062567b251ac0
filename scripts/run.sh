#!/usr/bin/env bash
# Installs what is missing, builds Quelmar and starts the window.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}"
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELMAR_BUILD_TESTS=OFF
exec "$QUELMAR_ROOT/build/release/shell/quelmar"
