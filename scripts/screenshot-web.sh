#!/usr/bin/env bash
# Remakes docs/quelmar-web.png, docs/quelmar-web-phone.png and
# docs/quelmar-web-catalogue.png from the real pages in headless Chromium.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$QUELMAR_ROOT/scripts/build-web.sh" >/dev/null
ensure_packages "${QUELMAR_WEB_TEST_PACKAGES[@]}"
/usr/bin/python3 "$QUELMAR_ROOT/tests/web/screenshot.py" "$QUELMAR_ROOT/docs/quelmar-web.png" \
  "$QUELMAR_ROOT/docs/quelmar-web-phone.png"
/usr/bin/python3 "$QUELMAR_ROOT/tests/web/screenshot_catalogue.py" \
  "$QUELMAR_ROOT/docs/quelmar-web-catalogue.png"
echo "wrote docs/quelmar-web.png, docs/quelmar-web-phone.png and docs/quelmar-web-catalogue.png"
