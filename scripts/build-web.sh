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

# The catalogue page's engine, one build for each variant, beside the page.
for variant in one-thread threads; do
  build=$QUELMAR_ROOT/build/web-catalogue-$variant
  emcmake cmake -S "$QUELMAR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUELMAR_WARNINGS_AS_ERRORS="$QUELMAR_WARNINGS_AS_ERRORS" -DQUELMAR_BUILD_TESTS=OFF \
    -DQUELMAR_BUILD_BENCHMARKS=OFF -DQUELMAR_BUILD_PYTHON=OFF -DQUELMAR_BUILD_GUI=OFF \
    -DQUELMAR_WEB_CATALOGUE="$variant" -DQUELMAR_WEB_DEPS="$QUELMAR_ROOT/build/web-deps/$variant" \
    -DCMAKE_FIND_ROOT_PATH="$QUELMAR_ROOT/build/web-deps/$variant" >/dev/null
  cmake --build "$build" -j "$JOBS"
  cp -p "$build"/engine/quelmar-catalogue-"$variant".* "$QUELMAR_ROOT/build/web/site/"
done
echo "built $QUELMAR_ROOT/build/web/site/"
