#!/usr/bin/env bash
# Serves the web site on this machine only (127.0.0.1), building it first
# when it is missing, and prints its address. Ctrl+C stops the server.
set -euo pipefail
source "$(dirname "$0")/common.sh"
site=$QUELMAR_ROOT/build/web/site
[ -f "$site/quelmar.wasm" ] || bash "$QUELMAR_ROOT/scripts/build-web.sh"
port=${QUELMAR_WEB_PORT:-8642}
echo "Quelmar: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
