#!/usr/bin/env bash
# Builds quelmar and runs the Dask files benchmark (bench/dask/run_benchmark.py),
# or with --one-file, one file (by default, and in blocks) against quelmar-batch's threads on
# 2 and then 4 cores (bench/dask/one_file_benchmark.py, pinned with taskset).
# Usage: bash bench/dask/run_benchmark.sh [ROWS_PER_FILE]
#        bash bench/dask/run_benchmark.sh --one-file [ROWS] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev "${QUELMAR_PYTHON_TEST_PACKAGES[@]}"
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tools=("$root/build/release/batch/quelmar-batch" "$root/build/release/tests/tools/make_catalogue")
if [ "${1:-}" = --one-file ]; then
  for cores in 0-1 0-3; do
    PYTHONPATH=$root/build/release/python taskset -c "$cores" /usr/bin/python3 \
      "$root/bench/dask/one_file_benchmark.py" "${2:-4000000}" "${3:-10}" "${tools[@]}"
  done
  exit 0
fi
PYTHONPATH=$root/build/release/python exec /usr/bin/python3 "$root/bench/dask/run_benchmark.py" \
  "${1:-2500000}" "${tools[@]}"
