#!/usr/bin/env python3
"""The web page's start: time from navigation to an interactive dialog (the
page's own "quelmar-interactive" mark, set when the dialog takes keys),
median of 20 loads from a local server, and the bytes the site is made of,
plain and gzip-compressed (as a server would send them), font apart.

Usage: bash bench/web/run_benchmark.sh   (builds the site first)
"""

import gzip
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
import conftest  # noqa: E402  (the tests' server and browser set-up)

LOADS = 20


def main():
    server_fixture = conftest.site_url.__wrapped__()
    url = next(server_fixture)
    browser_fixture = conftest.browser.__wrapped__()
    browser = next(browser_fixture)
    times = []
    try:
        for _ in range(LOADS + 1):  # the first load warms the browser's caches of the binary
            browser.execute_script("window.location = 'about:blank'")
            browser.get(url + "?" + str(len(times)))
            ready = None
            while ready is None:
                ready = browser.execute_script(
                    "const m = performance.getEntriesByName('quelmar-interactive');"
                    " return m.length ? m[0].startTime : null;")
            times.append(ready)
    finally:
        for fixture in (browser_fixture, server_fixture):
            next(fixture, None)
    times = times[1:]
    site = conftest.SITE
    plain = compressed = 0
    for name in sorted(os.listdir(site)):
        if name.endswith(".ttf"):
            continue
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        plain += len(data)
        compressed += len(gzip.compress(data, 9))
    font = sum(os.path.getsize(os.path.join(site, n)) for n in os.listdir(site) if n.endswith(".ttf"))
    print(f"{os.cpu_count()} cores; {LOADS} loads from 127.0.0.1 in headless Chromium")
    print(f"navigation to interactive dialog: median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f})")
    print(f"site without the font: {plain / 1024:.1f} KiB, {compressed / 1024:.1f} KiB gzip; "
          f"the font {font / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
