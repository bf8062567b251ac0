#!/usr/bin/env python3
"""quelmar-samp's time from a table's arrival to the call that sends it
back, beside quelmar-batch on the same file and TOPCAT's own time to load
the table, in one run: a BINARY2 VOTable of SDSS-like rows sent by a SAMP
client to quelmar-samp (a hub of the run's own), and to TOPCAT (under a
display of its own). Each figure is the fastest of five, fresh outputs
after sync.

Usage: bash bench/samp/run_benchmark.sh [ROWS]   (default 1000000)
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/python"))
from samp_support import Hub, QuelmarSamp, TestClient  # noqa: E402

REPEATS = 5


def main(rows, batch, samp, make):
    from astropy.table import Table

    work = tempfile.mkdtemp(prefix="quelmar-samp-bench-")
    csv = os.path.join(work, "cat.csv")
    with open(csv, "w") as out:
        subprocess.run([make, str(rows)], stdout=out, check=True)
    source = os.path.join(work, "cat.vot")
    table = Table.read(csv, format="ascii.csv")
    table.write(source, format="votable", tabledata_format="binary2")
    size = os.path.getsize(source)

    def batch_run():
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        subprocess.run([batch, "--no-progress", source, "-o", os.path.join(work, "out.vot")],
                       check=True, capture_output=True)
        return time.perf_counter() - start

    hub = Hub(work)
    hub.start()
    service = QuelmarSamp(samp, hub, work)
    client = TestClient()
    try:
        service.wait_for("quelmar-samp: registered")
        client.connect(hub)
        quelmar = client.find("Quelmar")
        batch_times, samp_times = [], []
        for _ in range(REPEATS):
            batch_times.append(batch_run())
            subprocess.run(["sync"], check=True)
            start = time.perf_counter()
            client.client.ecall_and_wait(quelmar, "table.load.votable", "600",
                                         url=f"file://{source}", name="cat")
            client.received.get(timeout=600)
            samp_times.append(time.perf_counter() - start)
            service.next_line(600)
        topcat = topcat_load_time(hub, client, source)
    finally:
        client.disconnect()
        service.stop()
        hub.stop()
    best_batch, best_samp = min(batch_times), min(samp_times)
    print(f"{os.cpu_count()} cores; a BINARY2 VOTable of {rows:,} SDSS-like rows "
          f"({size / 1e6:.0f} MB); fastest of {REPEATS}")
    print(f"  quelmar-batch on the file                 {best_batch:7.2f} s")
    print(f"  quelmar-samp, arrival to the result's call {best_samp:7.2f} s")
    if topcat is not None:
        print(f"  TOPCAT loading the same table             {topcat:7.2f} s")
    print(f"quelmar-samp vs 1.25 x quelmar-batch + 0.3 s ({1.25 * best_batch + 0.3:.2f} s): "
          f"{'within' if best_samp <= 1.25 * best_batch + 0.3 else 'over'}")


def topcat_load_time(hub, client, source):
    """TOPCAT's time to take the same table by table.load.votable, until it
    holds it (None without TOPCAT and Xvfb)."""
    import shutil
    import signal

    if not shutil.which("topcat") or not shutil.which("Xvfb"):
        return None
    display = ":97"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    topcat = subprocess.Popen(["topcat", "-samp", "-nohub"],
                              env=dict(os.environ, DISPLAY=display, SAMP_HUB=hub.url),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        topcat_id = client.find("topcat", timeout=60, subscribed_to="table.load.votable")
        start = time.perf_counter()
        client.call(topcat_id, "table.load.votable", url=f"file://{source}", name="cat")
        while client.call(topcat_id, "table.get.stil", format="votable-binary2-inline",
                          index="1").get("samp.status") != "samp.ok":
            time.sleep(0.05)
        return time.perf_counter() - start
    finally:
        os.killpg(topcat.pid, signal.SIGTERM)
        topcat.wait(timeout=20)
        xvfb.terminate()


if __name__ == "__main__":
    main(int(sys.argv[1]), *sys.argv[2:5])
