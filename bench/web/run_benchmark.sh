#!/usr/bin/env bash
# Builds the web site and times its start in headless Chromium.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
bash "$QUELMAR_ROOT/scripts/build-web.sh" >/dev/null
ensure_packages "${QUELMAR_WEB_TEST_PACKAGES[@]}"
exec /usr/bin/python3 "$QUELMAR_ROOT/bench/web/run_benchmark.py"
