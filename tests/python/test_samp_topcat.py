"""quelmar-samp with the real TOPCAT, as a user works: TOPCAT loads a
VOTable, its own File > Broadcast table sends it (keys pressed on its
window under a display of the test's own), and the table TOPCAT then holds
is quelmar-batch's output for that table, column for column."""

import os
import queue
import shutil
import signal
import subprocess
import time
import urllib.request

import numpy as np
import pytest
from astropy.table import Table
from samp_support import Hub, QuelmarSamp, TestClient

SAMPLE = "tests/data/skyserver_sample.csv"


def free_display():
    for number in range(90, 190):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise AssertionError("no free X display number")


@pytest.fixture
def display():
    if not shutil.which("Xvfb") or not shutil.which("topcat") or not shutil.which("xdotool"):
        pytest.fail("the TOPCAT test needs Xvfb, topcat and xdotool (the test command installs "
                    "them)")
    name = free_display()
    server = subprocess.Popen(["Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{name[1:]}") and time.monotonic() < deadline:
        time.sleep(0.05)
    yield name
    server.terminate()
    server.wait(timeout=10)


def held_by_topcat(client, topcat, index, deadline):
    """The table numbered index in TOPCAT's table list (from 1) as TOPCAT
    holds it, read back through its own
    table.get.stil (None until it holds that table with results)."""
    while time.monotonic() < deadline:
        reply = client.call(topcat, "table.get.stil", format="votable", index=str(index))
        if reply.get("samp.status") == "samp.ok":
            with urllib.request.urlopen(reply["samp.result"]["url"], timeout=10) as response:
                data = response.read()
            path = f"/tmp/quelmar-topcat-{os.getpid()}.vot"
            try:
                with open(path, "wb") as out:
                    out.write(data)
                table = Table.read(path, format="votable")
            finally:
                os.remove(path)
            if "status" in table.colnames:
                return table
        time.sleep(0.2)
    return None


def keys(display_name, *arguments):
    subprocess.run(["xdotool", *arguments], check=True, env=dict(os.environ, DISPLAY=display_name))


@pytest.mark.parametrize("magnitudes", [
    "u",  # sent back as BINARY2: beside u, FITS would name U "U_2"
    "psfMag_u",  # sent back as FITS, which TOPCAT loads at once
])
def test_topcat_broadcasts_a_table_and_holds_it_transformed(quelmar_samp, quelmar_batch,
                                                           display, tmp_path, magnitudes):
    source = tmp_path / "sdss-small.vot"
    table = Table.read(SAMPLE, format="ascii.csv", comment="#")
    for band in "ugri":
        table.rename_column(band, magnitudes.replace("u", band))
    table.write(source, format="votable")
    # Whether FITS or BINARY2, TOPCAT holds what the BINARY2 VOTable
    # holds: the results as single-precision cells, names, units, UCDs.
    expected = tmp_path / "expected.vot"
    subprocess.run([quelmar_batch, "--no-progress", "--output-format", "votable-binary2", source,
                    "-o", expected], check=True)
    hub = Hub(str(tmp_path))
    hub.start()
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    client = TestClient()
    topcat = subprocess.Popen(["topcat", "-samp", "-nohub", str(source)],
                              env=dict(os.environ, DISPLAY=display, SAMP_HUB=hub.url),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client.connect(hub)
        topcat_id = client.find("topcat", timeout=60, subscribed_to="table.load.votable")
        # As a user does it: the table chosen in TOPCAT's table list, then
        # File > Broadcast table from the keyboard (the pointer moved off
        # the menu, which would choose an item of its own). A loaded machine
        # may draw the window after TOPCAT registers, and the keys find no
        # table yet: as a user would, try again.
        for attempt in range(3):
            if attempt:
                keys(display, "key", "Escape")  # a menu the last try may have left open
            keys(display, "mousemove", "50", "97", "click", "1", "mousemove", "900", "900")
            time.sleep(0.3)
            keys(display, "key", "--delay", "150", "F10", "Up", "Up", "Up", "Up", "Return")
            try:
                line = service.wait_for('quelmar-samp: "sdss-small.vot" from topcat',
                                        timeout=15)
                break
            except queue.Empty:
                if attempt == 2:
                    raise
        assert line.endswith('rows read 2, completed 2, rejected 0; '
                             'sent back as "sdss-small.vot (UBVRcIc)"')
        held = held_by_topcat(client, topcat_id, 2, time.monotonic() + 30)
        assert held is not None, "TOPCAT holds no transformed table"
        screenshot = os.environ.get("QUELMAR_TOPCAT_SCREENSHOT")
        if screenshot and magnitudes == "u":
            # The new table's rows in TOPCAT's table browser, paged right
            # to the columns Quelmar added.
            keys(display, "mousemove", "50", "114", "click", "1", "mousemove", "160", "40",
                 "click", "1", "sleep", "1.5", "mousemove", "500", "236", "click", "1",
                 "mousemove", "900", "900")
            time.sleep(1)
            subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                            "845x318+0+0", "+repage", screenshot], check=True)
        want = Table.read(expected, format="votable")
        assert held.colnames == want.colnames
        for name in want.colnames:
            got, wanted = held[name], want[name]
            if wanted.dtype.kind in "fc":
                assert np.array_equal(np.ma.filled(got, np.nan), np.ma.filled(wanted, np.nan),
                                      equal_nan=True), name
            else:
                assert list(got) == list(wanted), name
            assert str(got.unit) == str(wanted.unit), name
            assert got.meta.get("ucd") == wanted.meta.get("ucd"), name
    finally:
        client.disconnect()
        os.killpg(topcat.pid, signal.SIGTERM)
        topcat.wait(timeout=20)
        assert service.stop() == 0
        hub.stop()
