#!/usr/bin/env bash
# Builds the web site (build/web/site/): the Quelmar dialog and the
# catalogue engine compiled to WebAssembly with Emscripten, installing what
# is missing first (the engine's libraries once, kept in build/web-deps/).
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_WEB_PACKAGES[@]}"
bash "$QUELMAR_ROOT/scripts/build-web-deps.sh"
# Debian's Emscripten finds its JavaScript parser here.
export NODE_PATH=/usr/share/nodejs

# The dialog table generator runs on this machine during the build.
tools=$QUELMAR_ROOT/build/web-tools
mkdir -p "$tools"
g++ -std=c++20 -O1 -o "$tools/dialog_table_generator" \
  "$QUELMAR_ROOT/resources/tools/dialog_table_generator.cpp"

emcmake cmake -S "$QUELMAR_ROOT" -B "$QUELMAR_ROOT/build/web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUELMAR_WARNINGS_AS_ERRORS="$QUELMAR_WARNINGS_AS_ERRORS" \
  -DQUELMAR_BUILD_TESTS=OFF -DQUELMAR_BUILD_BENCHMARKS=OFF -DQUELMAR_BUILD_PYTHON=OFF \
  -DQUELMAR_DIALOG_TABLE_GENERATOR="$tools/dialog_table_generator" >/dev/null
cmake --build "$QUELMAR_ROOT/build/web" -j "$JOBS"
echo "built $QUELMAR_ROOT/build/web/site/"
