#!/usr/bin/env bash
# Remakes docs/quelmar-notebook.png: the walk-through notebook run by
# Jupyter (nbconvert) and its page shown by headless Chromium.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${QUELMAR_PYTHON_TEST_PACKAGES[@]}" "${QUELMAR_NOTEBOOK_PACKAGES[@]}" chromium
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tests" "$work/docs/notebooks"
cp -r "$QUELMAR_ROOT/tests/data" "$work/tests/data"
cp "$QUELMAR_ROOT/docs/notebooks/walk-through.ipynb" "$work/docs/notebooks/"
# (TMPDIR: the catalogue the notebook writes goes with the work folder.)
(cd "$work/docs/notebooks" && TMPDIR=$work PYTHONPATH="$QUELMAR_ROOT/build/release/python" \
  /usr/bin/python3 -m nbconvert --to html --execute walk-through.ipynb >/dev/null 2>&1)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1180,1480 \
  --screenshot="$work/shot.png" "file://$work/docs/notebooks/walk-through.html" >/dev/null 2>&1
cp "$work/shot.png" "$QUELMAR_ROOT/docs/quelmar-notebook.png"
echo "wrote docs/quelmar-notebook.png"
