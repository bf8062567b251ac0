"""The catalogue page as an astronomer uses it: a catalogue chosen with the
file input or dropped on the page, transformed in the browser by the engine
on one thread (any server) or on threads (a cross-origin isolated page),
downloaded, and compared byte for byte with quelmar-batch's own output;
failures give quelmar-batch's message and leave nothing behind."""

import base64
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import ROOT

BATCH = os.environ.get("QUELMAR_BATCH", os.path.join(ROOT, "build", "release", "batch",
                                                      "quelmar-batch"))
MAKE_CATALOGUE = os.environ.get("QUELMAR_MAKE_CATALOGUE", os.path.join(
    ROOT, "build", "release", "tests", "tools", "make_catalogue"))
DATA = os.path.join(ROOT, "tests", "data")


def stars(count):
    """count SDSS-like stars: (u, g, r, i, du, dg, dr, di), some missing."""
    rows = []
    for n in range(count):
        g = 14.0 + (n * 7919 % 800) / 100
        mags = [g + 1.3 + (n % 7) / 10, g, g - 0.6 - (n % 5) / 20, g - 0.9 - (n % 3) / 25]
        errs = [0.01 + (n % 11) / 100, 0.01, 0.012, 0.02]
        if n % 13 == 0:
            mags[0] = float("nan")
        rows.append(mags + errs)
    return rows


def votable(serialization, rows):
    fields = "".join(f'<FIELD name="{name}" datatype="float"/>\n'
                     for name in ("psfMag_u", "psfMag_g", "psfMag_r", "psfMag_i",
                                  "psfMagErr_u", "psfMagErr_g", "psfMagErr_r", "psfMagErr_i"))
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n<VOTABLE version="1.4">\n<RESOURCE>'
            f'<TABLE name="stars">\n{fields}<DATA><{serialization}>\n')
    if serialization == "TABLEDATA":
        body = "".join("<TR>" + "".join(f"<TD>{'' if v != v else f'{v:.3f}'}</TD>" for v in row)
                       + "</TR>\n" for row in rows)
    else:
        packed = b"".join(b"\0" + struct.pack(">8f", *row) for row in rows)
        text = base64.b64encode(packed).decode()
        body = ('<STREAM encoding="base64">\n'
                + "".join(text[k:k + 76] + "\n" for k in range(0, len(text), 76)) + "</STREAM>")
    return f"{head}{body}</{serialization}></DATA></TABLE></RESOURCE></VOTABLE>\n"


def ecsv(rows):
    names = ["u", "g", "r", "i", "u_err", "g_err", "r_err", "i_err"]
    head = "# %ECSV 1.0\n# ---\n# datatype:\n" + "".join(
        f"# - {{name: {name}, datatype: float64}}\n" for name in names) + \
        "# schema: astropy-2.0\n" + " ".join(names) + "\n"
    return head + "".join(" ".join("nan" if v != v else f"{v:.3f}" for v in row) + "\n"
                          for row in rows)


def write(folder, name, content):
    path = os.path.join(folder, name)
    data = content.encode() if isinstance(content, str) else content
    if name.endswith(".gz"):
        data = gzip.compress(data, mtime=0)
    with open(path, "wb") as out:
        out.write(data)
    return path


@pytest.fixture(scope="session")
def catalogues():
    """The table of inputs, each plain and gzip-compressed, in one folder."""
    for program in (BATCH, MAKE_CATALOGUE):
        if not os.access(program, os.X_OK):
            pytest.fail(f"{program} is missing: build the release configuration")
    folder = tempfile.mkdtemp(prefix="quelmar-catalogues-")
    csv = subprocess.run([MAKE_CATALOGUE, "3000"], check=True, capture_output=True).stdout
    with open(os.path.join(DATA, "vizier_sample.tsv"), "rb") as tsv_file:
        tsv = tsv_file.read()
    subprocess.run([MAKE_CATALOGUE, "3000", "--fits", os.path.join(folder, "stars.fits")],
                   check=True, capture_output=True)
    with open(os.path.join(folder, "stars.fits"), "rb") as fits_file:
        fits = fits_file.read()
    rows = stars(2500)
    for gz in ("", ".gz"):
        write(folder, "stars.csv" + gz, csv)
        write(folder, "vizier.tsv" + gz, tsv)
        write(folder, "stars.ecsv" + gz, ecsv(rows))
        write(folder, "tabledata.vot" + gz, votable("TABLEDATA", rows))
        write(folder, "binary2.vot" + gz, votable("BINARY2", rows))
        write(folder, "stars.fits" + gz, fits)
    million = subprocess.run([MAKE_CATALOGUE, "1000000"], check=True, capture_output=True).stdout
    write(folder, "million.csv", million)
    with open(os.path.join(folder, "million.csv.gz"), "wb") as slow:  # a run of seconds
        slow.write(gzip.compress(million, compresslevel=1, mtime=0))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def native(path, output):
    """quelmar-batch's output bytes (None on a failure) and its last message."""
    folder = tempfile.mkdtemp(prefix="quelmar-native-")
    try:
        shutil.copy(path, folder)
        run = subprocess.run([BATCH, "--no-progress", os.path.basename(path), "-o", output],
                             cwd=folder, capture_output=True, text=True, timeout=120)
        message = run.stderr.strip().splitlines()[-1].removeprefix("quelmar-batch: ")
        if run.returncode != 0:
            return None, message
        with open(os.path.join(folder, output), "rb") as out:
            return out.read(), message
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(params=["one-thread", "threads"])
def page(request, browser, site_url, isolated_url):
    """The catalogue page of one engine variant, downloads into a fresh folder."""
    url = site_url if request.param == "one-thread" else isolated_url
    downloads = tempfile.mkdtemp(prefix="quelmar-downloads-")
    browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                            {"behavior": "allow", "downloadPath": downloads})
    browser.get(url + "catalogue.html")
    isolated = browser.execute_script("return crossOriginIsolated")
    assert isolated == (request.param == "threads")
    yield request.param, downloads
    shutil.rmtree(downloads, ignore_errors=True)


def hand_over(browser, path, way):
    if way == "chosen":
        browser.find_element(By.ID, "file").send_keys(path)
        return
    x, y = browser.execute_script(
        "const r = document.getElementById('drop').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2];")
    data = {"items": [], "files": [path], "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        browser.execute_cdp_cmd("Input.dispatchDragEvent",
                                {"type": kind, "x": x, "y": y, "data": data})


def outcome(browser, timeout):
    """(the summary line, whether it tells a failure) once the run ends."""
    WebDriverWait(browser, timeout).until(lambda d: d.execute_script(
        "return ['done', 'failed', 'cancelled'].some("
        "n => performance.getEntriesByName('quelmar-catalogue-' + n).length)"))
    summary = browser.find_element(By.ID, "summary")
    return summary.text, "failed" in summary.get_attribute("class").split()


def stored(browser):
    """Every file the page's origin keeps in its private storage."""
    return browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        (async () => {
          const names = [];
          const walk = async (folder, prefix) => {
            for await (const [name, entry] of folder.entries()) {
              if (entry.kind === 'directory') await walk(entry, prefix + name + '/');
              else names.push(prefix + name);
            }
          };
          await walk(await navigator.storage.getDirectory(), '');
          return names;
        })().then(done, (error) => done(['error: ' + error]));""")


def downloaded(folder, name, timeout=30):
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(folder)):
            with open(path, "rb") as data:
                return data.read()
        time.sleep(0.05)
    raise AssertionError(f"{name} was not downloaded: {os.listdir(folder)}")


FILES = ["stars.csv", "vizier.tsv", "stars.ecsv", "tabledata.vot", "binary2.vot", "stars.fits"]
CASES = [(name + gz, output) for name in FILES for gz, output in [
    ("", name.replace(".", "-ubvri.")),
    (".gz", name.replace(".", "-ubvri.") + ("" if name.endswith(".fits") else ".gz"))]]
CASES.append(("million.csv", "million-ubvri.csv"))


@pytest.mark.parametrize("name, output", CASES)
def test_a_catalogue_gives_quelmar_batchs_bytes(browser, page, catalogues, name, output):
    variant, downloads = page
    # Each file chosen in one variant and dropped in the other.
    way = ["chosen", "dropped"][(CASES.index((name, output)) + (variant == "threads")) % 2]
    path = os.path.join(catalogues, name)
    expected, message = native(path, output)
    assert expected is not None, message
    assert browser.execute_script("return quelmarCatalogue.outputName(arguments[0], '')",
                                  name) == output
    hand_over(browser, path, way)
    summary, failed = outcome(browser, 120)
    assert (summary, failed) == (message, False), way
    assert downloaded(downloads, output) == expected, way
    if not output.endswith(".gz") and output.rsplit(".", 1)[1] in ("csv", "tsv", "ecsv"):
        # The progress's last figures: every line written.
        lines = expected.count(b"\n")
        assert f"{lines:,} lines written" in browser.execute_script(
            "return document.getElementById('figures').textContent")
    assert stored(browser) and all(n.startswith("quelmar-runs/") for n in stored(browser))


def failing_inputs(folder):
    with open(os.path.join(folder, "stars.csv.gz"), "rb") as whole:
        data = whole.read()
    with open(os.path.join(ROOT, "resources", "desktop", "quelmar.png"), "rb") as png:
        picture = png.read()
    return {
        "truncated.csv.gz": data[:len(data) // 2],
        "quote.csv": b'psfMag_u,psfMag_g,psfMag_r,psfMag_i\n16.5,15.2,14.7,"14.5\n',
        "nomags.csv": b"objID,ra,dec\n1,229.5,-0.37\n",
        "picture.csv": picture,
    }


@pytest.mark.parametrize("name", ["truncated.csv.gz", "quote.csv", "nomags.csv", "picture.csv"])
def test_a_failing_input_gives_the_message_and_leaves_nothing(browser, page, catalogues, name):
    variant, downloads = page
    path = os.path.join(tempfile.mkdtemp(prefix="quelmar-failing-"), name)
    with open(path, "wb") as out:
        out.write(failing_inputs(catalogues)[name])
    expected, message = native(path, "out.csv")
    assert expected is None
    hand_over(browser, path, "chosen")
    summary, failed = outcome(browser, 60)
    assert (summary, failed) == (message, True)
    assert stored(browser) == []
    assert browser.find_element(By.ID, "saving").get_attribute("hidden") is not None
    time.sleep(0.5)
    assert os.listdir(downloads) == []
    shutil.rmtree(os.path.dirname(path), ignore_errors=True)


def test_cancel_in_the_middle_leaves_nothing(browser, page, catalogues):
    variant, downloads = page
    hand_over(browser, os.path.join(catalogues, "million.csv.gz"), "chosen")
    WebDriverWait(browser, 30).until(
        lambda d: d.execute_script("return document.getElementById('read').value > 0"))
    # While it runs: the bytes read of the file's and the time.
    assert re.fullmatch(r"[1-9][\d,]* of [\d,]+ bytes, \d+\.\d s",
                        browser.find_element(By.ID, "figures").text)
    browser.find_element(By.ID, "cancel").click()
    summary, failed = outcome(browser, 30)
    assert summary == "Cancelled: nothing was written."
    assert stored(browser) == []
    time.sleep(0.5)
    assert os.listdir(downloads) == []
    # The page runs the next file as before.
    path = os.path.join(catalogues, "stars.csv")
    browser.execute_script("performance.clearMarks()")
    hand_over(browser, path, "chosen")
    expected, message = native(path, "stars-ubvri.csv")
    assert outcome(browser, 60) == (message, False)
    assert downloaded(downloads, "stars-ubvri.csv") == expected


def test_offline_after_one_visit_a_catalogue_still_transforms(browser, page, catalogues):
    variant, downloads = page
    engine = f"quelmar-catalogue-{variant}.wasm"
    WebDriverWait(browser, 30).until(lambda d: d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        caches.keys().then(names => Promise.all(names.map(n => caches.open(n)
            .then(c => c.match(arguments[0])))))
          .then(found => done(found.some(Boolean)), () => done(false));""", engine))
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    try:
        browser.refresh()
        path = os.path.join(catalogues, "binary2.vot.gz")
        expected, message = native(path, "binary2-ubvri.vot.gz")
        hand_over(browser, path, "chosen")
        assert outcome(browser, 60) == (message, False)
        assert downloaded(downloads, "binary2-ubvri.vot.gz") == expected
    finally:
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
