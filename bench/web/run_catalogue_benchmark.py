#!/usr/bin/env python3
"""The catalogue page beside native quelmar-batch on the same files,
interleaved, fastest of ROUNDS: quelmar-batch on one thread and on every
core, the page's one-thread engine (plain server) and its threads (COOP and
COEP). The page's time runs from handing it the file to its summary line,
the output complete in the browser's storage (the page's own marks); the
browser's copy into Downloads is not in it. Also: the first progress after
the file is handed over, and each engine's download as gzip -9.

Usage: bash bench/web/run_catalogue_benchmark.sh   (builds what it needs)
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
import conftest  # noqa: E402  (the tests' servers and browser set-up)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

ROOT = conftest.ROOT
BATCH = os.path.join(ROOT, "build", "release", "batch", "quelmar-batch")
MAKE = os.path.join(ROOT, "build", "release", "tests", "tools", "make_catalogue")
ROUNDS = int(os.environ.get("QUELMAR_BENCH_ROUNDS", "5"))


def tabledata(path, rows):
    """A VOTable TABLEDATA of rows stars, from make_catalogue's CSV."""
    csv = subprocess.run([MAKE, str(rows)], check=True, capture_output=True, text=True).stdout
    lines = csv.splitlines()
    names = lines[0].split(",")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<VOTABLE version="1.4"><RESOURCE>'
                  '<TABLE>\n')
        for name in names:
            kind = "long" if name == "objID" else "double" if name in ("ra", "dec") else "float"
            out.write(f'<FIELD name="{name}" datatype="{kind}"/>\n')
        out.write("<DATA><TABLEDATA>\n")
        for line in lines[1:]:
            out.write("<TR>" + "".join(f"<TD>{v}</TD>" for v in line.split(",")) + "</TR>\n")
        out.write("</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n")


def native(path, threads):
    folder = os.path.dirname(path)
    output = os.path.join(folder, "native-out" + os.path.splitext(path)[1])
    arguments = [BATCH, "--no-progress", path, "-o", output]
    if threads:
        arguments += ["--threads", str(threads)]
    start = time.perf_counter()
    subprocess.run(arguments, check=True, capture_output=True)
    seconds = time.perf_counter() - start
    os.remove(output)
    return seconds


def page(browser, url, path):
    browser.get(url + "catalogue.html")
    browser.find_element(By.ID, "file").send_keys(path)
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        marks = browser.execute_script(
            "const m = n => (performance.getEntriesByName('quelmar-catalogue-' + n)[0] || {})"
            ".startTime; return [m('start'), m('first-read'), m('done'), m('failed')];")
        if marks[3] is not None:
            raise RuntimeError(browser.find_element(By.ID, "summary").text)
        if marks[2] is not None:
            return (marks[2] - marks[0]) / 1000, (marks[1] - marks[0]) / 1000
        time.sleep(0.02)
    raise RuntimeError("the page did not finish")


def main():
    folder = tempfile.mkdtemp(prefix="quelmar-web-bench-")
    profile = tempfile.mkdtemp(prefix="quelmar-web-bench-profile-")
    plain, plain_url = conftest.serve(conftest.QuietHandler)
    isolated, isolated_url = conftest.serve(conftest.IsolatedHandler)
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                               "/usr/bin/chromedriver"),
                               options=conftest.chromium_options(profile))
    try:
        browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "deny"})
        files = {"2e6-row CSV": os.path.join(folder, "stars.csv"),
                 "1e6-row VOTable TABLEDATA": os.path.join(folder, "stars.vot"),
                 "1e6-row FITS": os.path.join(folder, "stars.fits")}
        with open(files["2e6-row CSV"], "wb") as out:
            subprocess.run([MAKE, "2000000"], check=True, stdout=out)
        tabledata(files["1e6-row VOTable TABLEDATA"], 1000000)
        subprocess.run([MAKE, "1000000", "--fits", files["1e6-row FITS"]], check=True,
                       capture_output=True)
        print(f"{os.cpu_count()} cores; fastest of {ROUNDS}, interleaved")
        for name, path in files.items():
            best = {}
            first = []
            for _ in range(ROUNDS):
                runs = {"quelmar-batch --threads 1": lambda: native(path, 1),
                        "quelmar-batch (every core)": lambda: native(path, 0),
                        "page, one thread": lambda: page(browser, plain_url, path),
                        "page, threads": lambda: page(browser, isolated_url, path)}
                for label, run in runs.items():
                    result = run()
                    if isinstance(result, tuple):
                        result, first_read = result
                        first.append(first_read)
                    best[label] = min(best.get(label, result), result)
            size = os.path.getsize(path) / 1e6
            print(f"{name} ({size:.0f} MB):")
            for label, seconds in best.items():
                print(f"  {label:28} {seconds:7.2f} s")
            print(f"  page one thread / --threads 1: "
                  f"{best['page, one thread'] / best['quelmar-batch --threads 1']:.2f}x; "
                  f"page threads / every core: "
                  f"{best['page, threads'] / best['quelmar-batch (every core)']:.2f}x; "
                  f"first progress at most {max(first):.2f} s")
        for variant in ("one-thread", "threads"):
            total = 0
            for suffix in (".js", ".wasm", ".worker.js"):
                engine = os.path.join(conftest.SITE, f"quelmar-catalogue-{variant}{suffix}")
                if os.path.exists(engine):
                    with open(engine, "rb") as data:
                        total += len(gzip.compress(data.read(), 9))
            print(f"engine download, {variant}: {total / 1000:.0f} KB as gzip -9")
    finally:
        browser.quit()
        plain.shutdown()
        isolated.shutdown()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
