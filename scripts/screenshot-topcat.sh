#!/usr/bin/env bash
# Remakes docs/quelmar-topcat.png: TOPCAT holding a table that quelmar-samp
# sent back, in the round trip of the TOPCAT test (its own display and hub).
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${QUELMAR_PYTHON_TEST_PACKAGES[@]}" "${QUELMAR_SAMP_TEST_PACKAGES[@]}"
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cd "$QUELMAR_ROOT"
PYTHONPATH="$QUELMAR_ROOT/build/release/python" \
  QUELMAR_BATCH="$QUELMAR_ROOT/build/release/batch/quelmar-batch" \
  QUELMAR_SAMP="$QUELMAR_ROOT/build/release/samp/quelmar-samp" \
  QUELMAR_TOPCAT_SCREENSHOT="$QUELMAR_ROOT/docs/quelmar-topcat.png" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_samp_topcat.py
echo "wrote docs/quelmar-topcat.png"
