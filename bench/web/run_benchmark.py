#!/usr/bin/env python3
"""The web page as a visitor meets it: each load in a new headless Chromium
(a fresh profile, the cache off), from navigation to an interactive dialog
(the page's own "quelmar-interactive" mark, set when the dialog takes keys),
the first load counted, median of several; and every byte the page fetches,
plain and gzip-compressed (as a server would send them), the font among them.

Usage: bash bench/web/run_benchmark.sh   (builds the site first)
"""

import gzip
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
import conftest  # noqa: E402  (the tests' server and browser set-up)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

VISITS = 10


def visit(url):
    """One visit in a browser of its own: (ms to interactive, paths fetched)."""
    profile = tempfile.mkdtemp(prefix="quelmar-visit-")
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                               options=conftest.chromium_options(profile))
    try:
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.get(url)
        deadline = time.monotonic() + 20
        ready = None
        while ready is None and time.monotonic() < deadline:
            ready = browser.execute_script(
                "const m = performance.getEntriesByName('quelmar-interactive');"
                " return m.length ? m[0].startTime : null;")
        paths = browser.execute_script(
            "return performance.getEntriesByType('resource').map(e => new URL(e.name).pathname);")
        return ready, ["/index.html", "/favicon.png"] + paths
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    server_fixture = conftest.site_url.__wrapped__()
    url = next(server_fixture)
    try:
        visits = [visit(url) for _ in range(VISITS)]
    finally:
        next(server_fixture, None)
    times = [ms for ms, _ in visits]
    fetched = sorted(set(visits[0][1]))
    plain = compressed = 0
    rows = []
    for path in fetched:
        with open(os.path.join(conftest.SITE, path.lstrip("/")), "rb") as f:
            data = f.read()
        zipped = len(gzip.compress(data, 9))
        plain += len(data)
        compressed += zipped
        rows.append(f"  {path.lstrip('/'):32} {len(data) / 1024:7.1f} KiB {zipped / 1024:7.1f} KiB gzip")
    print(f"{os.cpu_count()} cores; {VISITS} visits from 127.0.0.1, each in a new headless "
          f"Chromium with the cache off")
    print(f"navigation to interactive dialog: median {statistics.median(times):.1f} ms, "
          f"first visit {times[0]:.1f} ms (min {min(times):.1f}, max {max(times):.1f})")
    print("\n".join(rows))
    print(f"every byte of a visit: {plain / 1024:.1f} KiB, {compressed / 1024:.1f} KiB gzip")


if __name__ == "__main__":
    main()
