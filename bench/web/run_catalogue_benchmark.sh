#!/usr/bin/env bash
# Builds the web site and quelmar-batch, then times the catalogue page
# beside quelmar-batch on the same files (bench/web/run_catalogue_benchmark.py).
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
bash "$QUELMAR_ROOT/scripts/build-web.sh" >/dev/null
ensure_packages "${QUELMAR_WEB_TEST_PACKAGES[@]}"
cmake -S "$QUELMAR_ROOT" -B "$QUELMAR_ROOT/build/release" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$QUELMAR_ROOT/build/release" -j "$JOBS" --target quelmar-batch make_catalogue >/dev/null
exec /usr/bin/python3 "$QUELMAR_ROOT/bench/web/run_catalogue_benchmark.py"
