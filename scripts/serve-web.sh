#!/usr/bin/env bash
# Serves the web site on this machine only (127.0.0.1), building it first
# when it is missing, and prints its address. The pages are cross-origin
# isolated (COOP and COEP headers), so that the catalogue page runs its
# engine on threads. Ctrl+C stops the server.
set -euo pipefail
source "$(dirname "$0")/common.sh"
site=$QUELMAR_ROOT/build/web/site
[ -f "$site/quelmar-catalogue-threads.wasm" ] || bash "$QUELMAR_ROOT/scripts/build-web.sh"
port=${QUELMAR_WEB_PORT:-8642}
echo "Quelmar: http://127.0.0.1:$port/"
exec /usr/bin/python3 - "$port" "$site" <<'PYTHON'
import functools, http.server, sys

class Isolated(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

port, site = int(sys.argv[1]), sys.argv[2]
http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                functools.partial(Isolated, directory=site)).serve_forever()
PYTHON
