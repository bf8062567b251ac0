"""The built web site, served on 127.0.0.1 for the test session, and headless
Chromium driven through Selenium with real key events."""

import functools
import http.server
import os
import shutil
import tempfile
import threading

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SITE = os.environ.get("QUELMAR_WEB_SITE", os.path.join(ROOT, "build", "web", "site"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class IsolatedHandler(QuietHandler):
    """Cross-origin isolated pages, as scripts/serve-web.sh serves them."""

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


def serve(handler):
    if not os.path.exists(os.path.join(SITE, "quelmar.wasm")):
        pytest.fail(f"no web site in {SITE}: run bash scripts/build-web.sh")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(handler, directory=SITE))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


@pytest.fixture(scope="session")
def site_url():
    server, url = serve(QuietHandler)
    yield url
    server.shutdown()


@pytest.fixture(scope="session")
def isolated_url():
    """The site with COOP and COEP headers: the catalogue page runs threads."""
    server, url = serve(IsolatedHandler)
    yield url
    server.shutdown()


def chromium_options(profile):
    options = Options()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=900,700", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


@pytest.fixture(scope="session")
def browser():
    profile = tempfile.mkdtemp(prefix="quelmar-chromium-")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=chromium_options(profile))
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
