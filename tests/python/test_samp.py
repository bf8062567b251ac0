"""quelmar-samp against a real SAMP hub and a SAMP client of the tests'
own: tables sent by file and http URLs come back as quelmar-batch writes
them, failures are error replies in quelmar-batch's words, and the hub
may come, go and come back."""

import functools
import http.server
import os
import queue
import signal
import subprocess
import threading
import zlib

import pytest
from astropy.table import Table
from samp_support import Hub, QuelmarSamp, TestClient

SAMPLE = "tests/data/skyserver_sample.csv"


@pytest.fixture
def desktop(quelmar_samp, tmp_path):
    """A hub, quelmar-samp registered with it, and a test client."""
    hub = Hub(str(tmp_path))
    hub.start()
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    client = TestClient()
    try:
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client.connect(hub)
        yield hub, service, client, client.find("Quelmar")
    finally:
        client.disconnect()
        service.stop()
        hub.stop()


@pytest.fixture
def http_folder(tmp_path):
    """A folder served over http on loopback: (its path, its base URL)."""
    folder = tmp_path / "served"
    folder.mkdir()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield folder, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


def sample_input(path, kind):
    table = Table.read(SAMPLE, format="ascii.csv", comment="#")
    table.write(path, format="votable" if kind == "votable" else "fits", overwrite=True)


def batch_output(quelmar_batch, source, result):
    subprocess.run([quelmar_batch, "--no-progress", source, "-o", result], check=True)
    return open(result, "rb").read()


@pytest.mark.parametrize("kind, mtype, over_http", [
    ("votable", "table.load.votable", False),
    ("fits", "table.load.fits", False),
    ("votable", "table.load.votable", True),
])
def test_a_table_comes_back_as_quelmar_batch_writes_it(desktop, quelmar_batch, tmp_path,
                                                       http_folder, kind, mtype, over_http):
    hub, service, client, quelmar = desktop
    ending = ".vot" if kind == "votable" else ".fits"
    folder, base = http_folder if over_http else (tmp_path, None)
    source = folder / f"sdss-small{ending}"
    sample_input(source, kind)
    url = f"{base}/sdss-small{ending}" if over_http else source.as_uri()
    reply = client.call(quelmar, mtype, url=url, name="sdss-small")
    assert reply["samp.status"] == "samp.ok", reply
    sender, sent_mtype, params = client.received.get(timeout=20)
    assert (sender, sent_mtype, params["name"]) == (quelmar, mtype, "sdss-small (UBVRcIc)")
    assert params["table-id"].startswith("quelmar-")
    result = params["url"].removeprefix("file://")
    assert open(result, "rb").read() == batch_output(quelmar_batch, str(source),
                                                     str(tmp_path / f"expected{ending}"))
    assert service.next_line() == ('quelmar-samp: "sdss-small" from quelmar-tests: rows read 2, '
                                   'completed 2, rejected 0; sent back as "sdss-small (UBVRcIc)"')
    assert os.stat(os.path.dirname(result)).st_mode & 0o777 == 0o700


def test_a_table_that_cannot_be_taken_is_an_error_in_quelmar_batchs_words(
        desktop, quelmar_batch, tmp_path, http_folder):
    hub, service, client, quelmar = desktop
    no_magnitudes = tmp_path / "nomag.vot"
    Table({"a": [1, 2], "b": [3, 4]}).write(no_magnitudes, format="votable")
    batch = subprocess.run([quelmar_batch, "--no-progress", no_magnitudes, "-o",
                            tmp_path / "o.vot"], capture_output=True, text=True)
    served, base = http_folder
    cases = [
        (no_magnitudes.as_uri(), batch.stderr.strip().removeprefix("quelmar-batch: ")),
        ((tmp_path / "missing.vot").as_uri(),
         f"cannot read {tmp_path / 'missing.vot'}: No such file or directory"),
        (f"{base}/missing.vot", f"cannot read {base}/missing.vot: HTTP Error 404: File not found"),
        ("ftp://127.0.0.1/x.vot", "ftp://127.0.0.1/x.vot: only file, http and https URLs are read"),
        ("file://elsewhere/x.vot",
         "file://elsewhere/x.vot: a file on another host (elsewhere) cannot be read"),
    ]
    for url, message in cases:
        reply = client.call(quelmar, "table.load.votable", url=url)
        assert reply["samp.status"] == "samp.error", url
        assert reply["samp.error"]["samp.errortxt"] == message
        assert service.next_line().endswith(f"{message}; nothing sent back")
    with pytest.raises(queue.Empty):
        client.received.get(timeout=1)
    assert "name it with --u NAME" in cases[0][1]  # quelmar-samp takes --u as quelmar-batch


def test_a_gzip_that_holds_no_fits_is_refused_before_it_is_expanded(desktop, tmp_path):
    hub, service, client, quelmar = desktop
    source = tmp_path / "zeros.fits.gz"  # 256 MiB of zeros, about 1000 times smaller
    stream = zlib.compressobj(1, zlib.DEFLATED, 31)
    source.write_bytes(b"".join([stream.compress(bytes(1 << 20)) for _ in range(256)] +
                                [stream.flush()]))
    reply = client.call(quelmar, "table.load.fits", url=source.as_uri())
    assert reply["samp.status"] == "samp.error"
    assert reply["samp.error"]["samp.errortxt"] == (
        f"cannot read {source}: it is gzip-compressed, but what it holds is not FITS (a FITS "
        f"file starts with the card SIMPLE)")


def listening_addresses(pid):
    """The local addresses of pid's listening TCP sockets, from /proc."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    found.append(fields[1].split(":")[0])
    return found


def test_it_waits_for_a_hub_follows_it_and_leaves_nothing(quelmar_samp, tmp_path):
    hub = Hub(str(tmp_path))
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    client = TestClient()
    try:
        assert service.next_line() == (f"quelmar-samp: waiting for a SAMP hub ({hub.url}); "
                                       f"start TOPCAT or another hub")
        hub.start()
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client.connect(hub)
        quelmar = client.find("Quelmar")
        assert set(client.client.get_subscriptions(quelmar)) == {
            "table.load.votable", "table.load.fits", "samp.app.ping", "samp.hub.event.shutdown"}
        assert client.call(quelmar, "samp.app.ping")["samp.status"] == "samp.ok"
        assert listening_addresses(service.process.pid) == ["0100007F"]  # 127.0.0.1 only
        client.disconnect()
        hub.stop()
        assert service.next_line() == "quelmar-samp: the SAMP hub has gone; waiting for the next one"
        hub.start()
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client = TestClient()
        client.connect(hub)
        client.find("Quelmar")
        assert service.stop(signal.SIGTERM) == 0
        assert service.next_line() == "quelmar-samp: stopped"
        names = [client.client.get_metadata(c).get("samp.name")
                 for c in client.client.get_registered_clients()]
        assert "Quelmar" not in names, "unregistered"
        assert os.listdir(service.temporary) == [], "its private folder removed"
    finally:
        client.disconnect()
        service.stop()
        hub.stop()
