"""quelmar-samp against a real SAMP hub and a SAMP client of the tests'
own: tables sent by file and http URLs come back as quelmar-batch writes
them, failures are error replies in quelmar-batch's words, and the hub
may come, go and come back."""

import functools
import gzip
import http.server
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import zlib

import time

import pytest
from astropy.table import Table
from samp_support import Hub, JsampHub, QuelmarSamp, TestClient, TrickleServer

SAMPLE = "tests/data/skyserver_sample.csv"


@pytest.fixture
def desktops(quelmar_samp, tmp_path):
    """start(*arguments): a hub, quelmar-samp started with the arguments and
    registered with it, and a test client: (hub, service, client, the id
    of Quelmar). All ended after the test."""
    started = []

    def start(*arguments):
        hub = Hub(str(tmp_path))
        hub.start()
        service = QuelmarSamp(quelmar_samp, hub, str(tmp_path), *arguments)
        client = TestClient()
        started.append((hub, service, client))
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client.connect(hub)
        return hub, service, client, client.find("Quelmar")

    yield start
    for hub, service, client in started:
        client.disconnect()
        service.stop()
        hub.stop()


@pytest.fixture
def desktop(desktops):
    """A hub, quelmar-samp registered with it, and a test client."""
    return desktops()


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


def sample_input(path, kind, magnitudes="u"):
    """The sample as a VOTable or FITS table, its magnitude columns u g r i
    or (magnitudes="psfMag_u") psfMag_u ... psfMag_i."""
    table = Table.read(SAMPLE, format="ascii.csv", comment="#")
    for band in "ugri":
        table.rename_column(band, magnitudes.replace("u", band))
    table.write(path, format="votable" if kind == "votable" else "fits", overwrite=True)


def batch_output(quelmar_batch, source, result, *options):
    subprocess.run([quelmar_batch, "--no-progress", *options, source, "-o", result], check=True)
    return open(result, "rb").read()


VOTABLE, FITS = "table.load.votable", "table.load.fits"


@pytest.mark.parametrize("kind, mtype, over_http, receiver_takes, magnitudes, result_format", [
    # FITS where the receiver takes it (TOPCAT loads it at once) and it
    # keeps the added columns' names, else a BINARY2 VOTable.
    ("votable", VOTABLE, False, (VOTABLE, FITS), "psfMag_u", "fits"),
    ("votable", VOTABLE, True, (VOTABLE, FITS), "psfMag_u", "fits"),
    ("votable", FITS, False, (VOTABLE, FITS), "psfMag_u", "fits"),  # read as the VOTable it is
    ("votable", VOTABLE, False, (VOTABLE, FITS), "u", "votable-binary2"),  # FITS: U_2 beside u
    ("votable", VOTABLE, False, (VOTABLE,), "psfMag_u", "votable-binary2"),
    ("fits", FITS, False, (VOTABLE, FITS), "u", "fits"),
    ("fits", FITS, True, (VOTABLE,), "u", "votable-binary2"),
])
def test_a_table_comes_back_as_quelmar_batch_writes_it_in_the_form_its_receiver_loads_fastest(
        desktop, quelmar_batch, tmp_path, http_folder, kind, mtype, over_http, receiver_takes,
        magnitudes, result_format):
    hub, service, client, quelmar = desktop
    if receiver_takes != (VOTABLE, FITS):
        client.disconnect()
        client = TestClient(mtypes=receiver_takes)
        client.connect(hub)
    ending = ".vot" if kind == "votable" else ".fits"
    folder, base = http_folder if over_http else (tmp_path, None)
    source = folder / f"sdss-small{ending}"
    sample_input(source, kind, magnitudes)
    url = f"{base}/sdss-small{ending}" if over_http else source.as_uri()
    try:
        reply = client.call(quelmar, mtype, url=url, name="sdss-small")
        sender, sent_mtype, params, data = client.received.get(timeout=20)
    finally:
        client.disconnect()
    result_mtype = FITS if result_format == "fits" else VOTABLE
    assert (sender, sent_mtype, params["name"]) == (quelmar, result_mtype, "sdss-small (UBVRcIc)")
    assert params["table-id"].startswith("quelmar-")
    # Answered once the result was taken back, naming it.
    assert reply == {"samp.status": "samp.ok",
                     "samp.result": {"table-id": params["table-id"], "name": params["name"]}}
    expected = str(tmp_path / "expected")
    assert data == batch_output(quelmar_batch, str(source), expected, "--format", kind,
                                "--output-format", result_format)
    assert service.next_line() == ('quelmar-samp: "sdss-small" from quelmar-tests: rows read 2, '
                                   'completed 2, rejected 0; sent back as "sdss-small (UBVRcIc)"')
    result = params["url"].removeprefix("file://")
    assert not os.path.exists(result), "removed once taken back"
    assert os.stat(os.path.dirname(result)).st_mode & 0o777 == 0o700


@pytest.mark.parametrize("kind, mtype", [("fits", FITS), ("votable", FITS)])
def test_a_gzip_table_is_read_as_what_it_holds(desktop, quelmar_batch, tmp_path, kind, mtype):
    hub, service, client, quelmar = desktop
    plain = tmp_path / "stars"
    sample_input(plain, kind, "psfMag_u")
    source = tmp_path / "stars.gz"
    source.write_bytes(gzip.compress(plain.read_bytes()))
    reply = client.call(quelmar, mtype, timeout=20, url=source.as_uri())
    assert reply["samp.status"] == "samp.ok", reply
    data = client.received.get(timeout=20)[3]
    assert data == batch_output(quelmar_batch, str(source), str(tmp_path / "expected"),
                                "--format", kind, "--output-format", "fits")


def two_tables(path):
    sample_input(path, "votable", "psfMag_u")
    text = path.read_text()
    table = text[text.index("<TABLE"):text.index("</TABLE>") + len("</TABLE>")]
    path.write_text(text.replace(table, table + table))


def a_name_not_ascii(path):
    table = Table.read(SAMPLE, format="ascii.csv", comment="#")
    for band in "ugri":
        table.rename_column(band, f"psfMag_{band}")
    table["name"] = ["Véga", "Deneb"]  # unicodeChar cells
    table.write(path, format="votable")


@pytest.mark.parametrize("make", [two_tables, a_name_not_ascii])
def test_a_votable_that_fits_cannot_hold_comes_back_as_a_votable(desktop, quelmar_batch,
                                                                 tmp_path, make):
    hub, service, client, quelmar = desktop
    source = tmp_path / "stars.vot"
    make(source)
    reply = client.call(quelmar, VOTABLE, timeout=20, url=source.as_uri())
    assert reply["samp.status"] == "samp.ok", reply
    _, sent_mtype, params, data = client.received.get(timeout=20)
    assert sent_mtype == VOTABLE
    assert data == batch_output(quelmar_batch, str(source), str(tmp_path / "expected"),
                                "--output-format", "votable-binary2")


def test_a_table_that_cannot_be_taken_is_an_error_in_quelmar_batchs_words(
        desktop, quelmar_batch, tmp_path, http_folder):
    hub, service, client, quelmar = desktop
    no_magnitudes = tmp_path / "nomag.vot"
    Table({"a": [1, 2], "b": [3, 4]}).write(no_magnitudes, format="votable")
    batch = subprocess.run([quelmar_batch, "--no-progress", no_magnitudes, "-o",
                            tmp_path / "o.vot"], capture_output=True, text=True)
    served, base = http_folder
    fifo, text = tmp_path / "nobody-writes.vot", tmp_path / "stars.csv"
    os.mkfifo(fifo)
    text.write_text("# stars\nu,g,r,i\n")
    votable, fits = "table.load.votable", "table.load.fits"
    cases = [
        (no_magnitudes.as_uri(), votable,
         batch.stderr.strip().removeprefix("quelmar-batch: ")),
        ((tmp_path / "missing.vot").as_uri(), votable,
         f"cannot read {tmp_path / 'missing.vot'}: No such file or directory"),
        (f"{base}/missing.vot", votable,
         f"cannot read {base}/missing.vot: HTTP Error 404: File not found"),
        ("ftp://127.0.0.1/x.vot", votable,
         "ftp://127.0.0.1/x.vot: only file, http and https URLs are read"),
        ("file://elsewhere/x.vot", votable,
         "file://elsewhere/x.vot: a file on another host (elsewhere) cannot be read"),
        # A URL's path is a file name, never an option of quelmar-batch's
        # (standard input, --help), and only a regular file is read.
        ("file:-", votable, "cannot read -: No such file or directory"),
        ("file:--help", votable, "cannot read --help: No such file or directory"),
        ("file:--version", fits, "cannot read --version: No such file or directory"),
        (fifo.as_uri(), votable, f"cannot read {fifo}: a FIFO, not a file"),
        (tmp_path.as_uri(), fits, f"cannot read {tmp_path}: a directory, not a file"),
        (text.as_uri(), fits,
         f'{text} is not a FITS file: it starts with "# stars\\nu,g,r,i\\n", where FITS starts '
         f'with "SIMPLE  ="'),
    ]
    for url, mtype, message in cases:
        reply = client.call(quelmar, mtype, timeout=20, url=url)
        assert reply["samp.status"] == "samp.error", url
        assert reply["samp.error"]["samp.errortxt"] == message
        assert service.next_line().endswith(f"{message}; nothing sent back")
    with pytest.raises(queue.Empty):
        client.received.get(timeout=1)
    assert "name it with --u NAME" in cases[0][2]  # quelmar-samp takes --u as quelmar-batch


def test_a_slow_download_ends_at_its_limit_and_holds_no_other_table(desktops, tmp_path):
    hub, service, client, quelmar = desktops("--download-limit", "4", "--url-timeout", "10")
    trickle = TrickleServer(interval=0.25)  # 1 MiB promised, four bytes a second
    other = TestClient(name="second-sender")
    try:
        other.connect(hub)
        source = tmp_path / "sdss-small.vot"
        sample_input(source, "votable")
        start = time.monotonic()
        slow = client.send(quelmar, "table.load.votable", url=trickle.url)
        reply = other.call(quelmar, "table.load.votable", timeout=20, url=source.as_uri())
        assert reply["samp.status"] == "samp.ok"
        assert slow.empty(), "the other table was served while the slow one came"
        answer = slow.get(timeout=15)
        assert answer["samp.status"] == "samp.error"
        assert re.fullmatch(rf"cannot read {re.escape(trickle.url)}: still arriving after 4 s "
                            rf"\(\d+ bytes so far\)", answer["samp.error"]["samp.errortxt"])
        assert time.monotonic() - start < 4 + 3
    finally:
        other.disconnect()
        trickle.close()


def test_a_result_not_taken_back_is_removed_after_a_time_that_grows_with_it(
        desktops, quelmar_batch, make_catalogue, tmp_path):
    hub, service, client, quelmar = desktops("--delivery-timeout", "1")
    silent = TestClient(name="silent", answer=False)  # takes the table, never answers
    try:
        silent.connect(hub)
        source = tmp_path / "stars.fits"
        subprocess.run([make_catalogue, "20000", "--fits", source], check=True)
        size = len(batch_output(quelmar_batch, str(source), str(tmp_path / "expected.fits")))
        seconds = f"{1 + size * 1e-6:.0f}"
        assert int(seconds) >= 3, "a result large enough to be given more time"
        pending = silent.send(quelmar, "table.load.fits", url=source.as_uri())
        _, _, params, _ = silent.received.get(timeout=20)
        result = params["url"].removeprefix("file://")
        # Another sender is served while the result waits for its receiver.
        small = tmp_path / "sdss-small.vot"
        sample_input(small, "votable")
        assert client.call(quelmar, "table.load.votable", timeout=20,
                           url=small.as_uri())["samp.status"] == "samp.ok"
        assert pending.empty() and os.path.exists(result)
        answer = pending.get(timeout=int(seconds) + 10)
        why = f"no answer within {seconds} s; the result was removed"
        assert answer == {"samp.status": "samp.error",
                          "samp.error": {"samp.errortxt": f"the result was not taken back: {why}"}}
        assert service.wait_for('quelmar-samp: "stars.fits" from silent').endswith(
            f"not taken back by silent ({why})")
        assert not os.path.exists(result)
    finally:
        silent.disconnect()


@pytest.mark.parametrize("file_name, name", [
    ("étoiles.vot", "etoiles.vot (UBVRcIc)"),
    ("星表.vot", "\\u661f\\u8868.vot (UBVRcIc)"),
])
def test_a_file_name_that_is_not_ascii_comes_back_in_samps_ascii(desktop, tmp_path, file_name,
                                                                 name):
    hub, service, client, quelmar = desktop
    source = tmp_path / file_name
    sample_input(source, "votable")
    reply = client.call(quelmar, "table.load.votable", timeout=20, url=source.as_uri())
    assert reply["samp.status"] == "samp.ok", reply
    assert reply["samp.result"]["name"] == name
    assert client.received.get(timeout=20)[2]["name"] == name


def test_a_gzip_that_holds_no_fits_is_refused_before_it_is_expanded(desktop, tmp_path):
    hub, service, client, quelmar = desktop
    source = tmp_path / "zeros.fits.gz"  # 256 MiB of zeros, about 1000 times smaller
    stream = zlib.compressobj(1, zlib.DEFLATED, 31)
    source.write_bytes(b"".join([stream.compress(bytes(1 << 20)) for _ in range(256)] +
                                [stream.flush()]))
    reply = client.call(quelmar, "table.load.fits", url=source.as_uri())
    assert reply["samp.status"] == "samp.error"
    assert reply["samp.error"]["samp.errortxt"] == (
        f'{source} is not a FITS file: it starts with gzip data that holds neither, where FITS '
        f'starts with "SIMPLE  ="')


def test_names_and_messages_not_ascii_pass_a_hub_that_checks_samp_strings(quelmar_samp,
                                                                           tmp_path):
    if not shutil.which("java") or not os.path.exists(JsampHub.JAR):
        pytest.fail("the test needs Java and JSAMP (the test command installs libjsamp-java)")
    hub = JsampHub(str(tmp_path))
    hub.start()
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    client = TestClient()
    try:
        service.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        client.connect(hub)
        quelmar = client.find("Quelmar")
        source = tmp_path / "étoiles.vot"
        sample_input(source, "votable")
        reply = client.call(quelmar, VOTABLE, timeout=20, url=source.as_uri())
        assert reply["samp.result"]["name"] == "etoiles.vot (UBVRcIc)", reply
        missing = tmp_path / "ñ.vot"
        reply = client.call(quelmar, VOTABLE, timeout=20, url=missing.as_uri())
        assert reply["samp.error"]["samp.errortxt"] == \
            f"cannot read {tmp_path}/\\u00f1.vot: No such file or directory"
    finally:
        client.disconnect()
        service.stop()
        hub.stop()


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
