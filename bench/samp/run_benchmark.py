#!/usr/bin/env python3
"""The round trip a TOPCAT user makes, timed with the real TOPCAT (under a
display and a hub of the run's own), beside quelmar-batch on the table
TOPCAT sends:

- TOPCAT's own send: from its File > Broadcast table (keys pressed on its
  window, as the TOPCAT test presses them) to a stand-in receiver holding
  the whole TABLEDATA VOTable TOPCAT serves;
- the round trip: from the same keys to TOPCAT holding the result in its
  table list, quelmar-samp the receiver (its own part: from the table's
  arrival to TOPCAT's answer to the result's load call);
- quelmar-batch on the VOTable TOPCAT sent, as it writes it by default
  (TABLEDATA, the goal's measure) and into the form quelmar-samp sends
  back (--output-format).

TOPCAT starts with a FITS table of SDSS-like rows. Each figure is the
fastest of REPEATS. The goal: the round trip within TOPCAT's send +
1.25 x quelmar-batch + 1 s.

Usage: bash bench/samp/run_benchmark.sh [ROWS [ugri]]   (default 1000000)
With ugri the magnitude columns are called u g r i (the result then goes
back as BINARY2: FITS would call U "U_2" beside u), else psfMag_u ...
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/python"))
from samp_support import Hub, QuelmarSamp, TestClient  # noqa: E402

REPEATS = 3


class Timed(TestClient):
    """A stand-in receiver: (when it held the whole table, its bytes)."""

    def _take(self, private_key, sender_id, msg_id, mtype, params, extra):
        pieces = []  # read as quelmar-samp reads a download: what each read gives
        with urllib.request.urlopen(params["url"], timeout=300) as table:
            while piece := table.read1(1 << 20):
                pieces.append(piece)
        self.received.put((time.perf_counter(), b"".join(pieces)))
        self.client.reply(msg_id, {"samp.status": "samp.ok", "samp.result": {}})


class Asker(TestClient):
    """A client that asks TOPCAT what it holds, and takes no tables."""

    def connect(self, hub):
        os.environ["SAMP_HUB"] = hub.url
        self.client.connect()


def free_display():
    for number in range(90, 190):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise SystemExit("no free X display number")


def keys(display, *arguments):
    subprocess.run(["xdotool", *arguments], check=True, env=dict(os.environ, DISPLAY=display))


def broadcast(display):
    """TOPCAT's first table chosen, then File > Broadcast table; the time
    the last key went."""
    keys(display, "key", "Escape")
    keys(display, "mousemove", "50", "97", "click", "1", "mousemove", "900", "900")
    time.sleep(0.5)
    keys(display, "key", "--delay", "150", "F10", "Up", "Up", "Up", "Up")
    keys(display, "key", "Return")
    return time.perf_counter()


def holds(client, topcat, index, timeout=300):
    """The time TOPCAT holds a table numbered index (table.get.stil answers
    for it; the table is written only when its URL is read)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            reply = client.call(topcat, "table.get.stil", timeout=20, format="fits",
                                index=str(index))
        except Exception:  # noqa: BLE001 - TOPCAT too busy to answer in time: ask again
            continue
        if reply.get("samp.status") == "samp.ok":
            return time.perf_counter(), reply["samp.result"]["url"]
        time.sleep(0.01)
    raise SystemExit(f"TOPCAT holds no table {index} after {timeout} s")


def main(rows, batch, samp, make, names="psfMag"):
    from astropy.io import fits
    from quelmar.samp._service import RESULT_FORMS

    # What a TOPCAT table comes back as.
    form = RESULT_FORMS["votable"][0 if names != "ugri" else 1][1]

    for tool in ("topcat", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            raise SystemExit(f"the benchmark needs {tool} (apt install topcat xvfb xdotool)")
    work = tempfile.mkdtemp(prefix="quelmar-samp-bench-")
    source = os.path.join(work, "cat.fits")
    subprocess.run([make, str(rows), "--fits", source], check=True)
    if names == "ugri":
        with fits.open(source, mode="update") as table:
            for key, value in table[1].header.items():
                if key.startswith("TTYPE") and value.startswith("psfMag_"):
                    table[1].header[key] = value.removeprefix("psfMag_")
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hub = Hub(work)
    hub.start()
    topcat = subprocess.Popen(["topcat", "-samp", "-nohub", source],
                              env=dict(os.environ, DISPLAY=display, SAMP_HUB=hub.url),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    asker, receiver, service = Asker(name="bench"), Timed(name="stand-in"), None
    try:
        asker.connect(hub)
        topcat_id = asker.find("topcat", timeout=120, subscribed_to="table.load.votable")
        holds(asker, topcat_id, 1)
        time.sleep(2)  # its window drawn
        receiver.connect(hub)
        sends, sent = [], os.path.join(work, "sent.vot")
        for _ in range(REPEATS):
            start = broadcast(display)
            end, data = receiver.received.get(timeout=300)
            sends.append(end - start)
        with open(sent, "wb") as out:
            out.write(data)
        receiver.disconnect()

        def batch_run(output_format):
            subprocess.run(["sync"], check=True)
            start = time.perf_counter()
            subprocess.run([batch, "--no-progress", "--format", "votable", "--output-format",
                            output_format, sent, "-o", os.path.join(work, "out")], check=True,
                           capture_output=True)
            return time.perf_counter() - start

        batch_times = [batch_run("votable") for _ in range(REPEATS + 2)]
        form_times = [batch_run(form) for _ in range(REPEATS + 2)]

        service = QuelmarSamp(samp, hub, work)
        service.wait_for("quelmar-samp: registered")
        trips, parts = [], []
        for repeat in range(REPEATS):
            start = broadcast(display)
            held, url = holds(asker, topcat_id, 2 + repeat)
            trips.append(held - start)
            line = service.wait_for('quelmar-samp: "cat.fits" from topcat', timeout=300)
            parts.append(line)
        with fits.open(url) as result:
            held_rows = result[1].header["NAXIS2"]
    finally:
        if service is not None:
            service.stop()
        asker.disconnect()
        receiver.disconnect()
        os.killpg(topcat.pid, signal.SIGTERM)
        topcat.wait(timeout=30)
        hub.stop()
        xvfb.terminate()
        xvfb.wait(timeout=10)
    send, best_batch, best_form, trip = min(sends), min(batch_times), min(form_times), min(trips)
    goal = send + 1.25 * best_batch + 1.0
    print(f"{os.cpu_count()} cores (affinity {len(os.sched_getaffinity(0))}); {rows:,} SDSS-like "
          f"rows; TOPCAT sends TABLEDATA ({os.path.getsize(sent) / 1e6:.0f} MB); fastest of "
          f"{REPEATS}")
    print(f"  TOPCAT's own send (Broadcast to a stand-in's whole read) {send:7.2f} s")
    print(f"  quelmar-batch on it (TABLEDATA written)                  {best_batch:7.2f} s")
    print(f"  quelmar-batch on it, --output-format {form:19} {best_form:7.2f} s")
    print(f"  round trip: Broadcast to TOPCAT holding the result       {trip:7.2f} s")
    print(f"  TOPCAT holds {held_rows:,} rows; quelmar-samp said: {parts[-1]}")
    print(f"goal: send + 1.25 x quelmar-batch + 1 s = {goal:.2f} s: "
          f"{'within' if trip <= goal else 'over'}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]), *sys.argv[2:6])
