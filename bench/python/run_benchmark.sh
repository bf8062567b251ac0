#!/usr/bin/env bash
# Builds the Python package and the C++ loop, then runs the benchmark.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}"
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
PYTHONPATH=$QUELMAR_ROOT/build/release/python exec /usr/bin/python3 \
  "$QUELMAR_ROOT/bench/python/run_benchmark.py" --core "$QUELMAR_ROOT/build/release/bench/core_loop_benchmark" "$@"
