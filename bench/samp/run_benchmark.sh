#!/usr/bin/env bash
# Builds quelmar and runs the SAMP benchmark (bench/samp/run_benchmark.py).
# Usage: bash bench/samp/run_benchmark.sh [ROWS [ugri]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev "${QUELMAR_PYTHON_TEST_PACKAGES[@]}" \
  "${QUELMAR_SAMP_TEST_PACKAGES[@]}"
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
PYTHONPATH=$root/build/release/python exec /usr/bin/python3 "$root/bench/samp/run_benchmark.py" \
  "${1:-1000000}" "$root/build/release/batch/quelmar-batch" "$root/build/release/samp/quelmar-samp" \
  "$root/build/release/tests/tools/make_catalogue" ${2:+"$2"}
