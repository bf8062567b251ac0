"""quelmar-samp's life beside a real SAMP hub: what it says of a hub that
cannot be used, one Quelmar a hub, its stop by any of the signals that
end a terminal program with a table still in progress (the sender
answered, nothing left behind), and its progress line on a terminal."""

import os
import queue
import re
import signal
import socket

import pytest
from samp_support import Hub, QuelmarSamp, TestClient, TrickleServer


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_a_hub_that_cannot_be_used_is_named_with_what_is_wrong(quelmar_samp, tmp_path):
    lock = tmp_path / "lock"
    port = closed_port()
    stale = (f"samp.secret=abc\nsamp.hub.xmlrpc.url=http://127.0.0.1:{port}/xmlrpc\n"
             f"samp.profile.version=1.3\n")
    cases = [
        ("xyz", None, "SAMP_HUB=xyz is not of the Standard Profile's form std-lockurl:URL (set "
                      "it so, or unset it for ~/.samp)"),
        (f"std-lockurl:file://{lock}", stale,
         f"the lock file {lock} names a hub at http://127.0.0.1:{port}/xmlrpc that does not "
         f"answer (Connection refused): a hub that ended without removing it? Start the hub "
         f"again, or remove the file"),
        (f"std-lockurl:file://{lock}", "hello\n",
         f"{lock} is not a SAMP lock file (no samp.secret and no samp.hub.xmlrpc.url)"),
    ]
    for samp_hub, content, problem in cases:
        if content is not None:
            lock.write_text(content)
        service = QuelmarSamp(quelmar_samp, None, str(tmp_path), samp_hub=samp_hub)
        try:
            assert service.next_line() == f"quelmar-samp: waiting for a SAMP hub: {problem}"
        finally:
            assert service.stop() == 0


def test_a_second_quelmar_on_a_hub_stops_unless_asked_to_run_beside_it(quelmar_samp, tmp_path):
    hub = Hub(str(tmp_path))
    hub.start()
    client = TestClient()
    first = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    started = [first]
    try:
        first.wait_for("quelmar-samp: registered")
        client.connect(hub)
        quelmar = client.find("Quelmar")
        second = QuelmarSamp(quelmar_samp, hub, str(tmp_path / "second"))
        started.append(second)
        assert second.next_line() == (
            f"quelmar-samp: another Quelmar is running on this SAMP hub ({quelmar}, process "
            f"{first.process.pid}); this one stops (--another runs one beside it)")
        assert second.process.wait(timeout=20) == 1
        assert client.names().count("Quelmar") == 1
        assert os.listdir(second.temporary) == []
        beside = QuelmarSamp(quelmar_samp, hub, str(tmp_path / "beside"), "--another")
        started.append(beside)
        beside.wait_for("quelmar-samp: registered with the SAMP hub as Quelmar")
        assert client.names().count("Quelmar") == 2
    finally:
        client.disconnect()
        for service in started:
            service.stop()
        hub.stop()


@pytest.fixture
def trickle():
    server = TrickleServer()
    yield server
    server.close()


@pytest.mark.parametrize("signal_number", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM])
def test_a_signal_answers_the_table_in_progress_unregisters_and_leaves_nothing(
        quelmar_samp, tmp_path, trickle, signal_number):
    hub = Hub(str(tmp_path))
    hub.start()
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path))
    client = TestClient()
    try:
        service.wait_for("quelmar-samp: registered")
        client.connect(hub)
        pending = client.send(client.find("Quelmar"), "table.load.votable", url=trickle.url)
        assert trickle.asked.wait(20)
        assert service.stop(signal_number) == 0
        assert pending.get(timeout=10) == {"samp.status": "samp.error",
                                           "samp.error": {"samp.errortxt": "Quelmar stopped"}}
        assert service.next_line() == "quelmar-samp: stopped"
        assert "Quelmar" not in client.names(), "unregistered"
        assert os.listdir(service.temporary) == [], "its private folder removed"
    finally:
        client.disconnect()
        service.stop()
        hub.stop()


def test_a_table_in_progress_shows_on_one_line_of_a_terminal_whose_closing_stops_it(
        quelmar_samp, tmp_path, trickle):
    hub = Hub(str(tmp_path))
    hub.start()
    service = QuelmarSamp(quelmar_samp, hub, str(tmp_path), terminal=True)
    client = TestClient()
    try:
        service.wait_for("quelmar-samp: registered")
        client.connect(hub)
        pending = client.send(client.find("Quelmar"), "table.load.votable", url=trickle.url)
        redraw = re.compile(rb'\rquelmar-samp: "slow\.vot" downloading, (\d+) bytes '
                            rb'\((\d+) s\)\x1b\[K')
        with pytest.raises(queue.Empty):  # no line while the table comes, only its progress
            service.next_line(timeout=3.5)
        drawn = redraw.findall(service.output)
        assert len(drawn) >= 2 and int(drawn[-1][0]) > int(drawn[0][0]), drawn
        start = service.output.index(b'\rquelmar-samp: "slow.vot"')
        assert b"\n" not in service.output[start:], "redrawn in place"
        # The terminal window closed (the desktop entry runs it in one).
        service.close_terminal()
        assert service.process.wait(timeout=20) == 0
        assert pending.get(timeout=10)["samp.error"]["samp.errortxt"] == "Quelmar stopped"
        assert "Quelmar" not in client.names(), "unregistered"
        assert os.listdir(service.temporary) == [], "its private folder removed"
    finally:
        client.disconnect()
        service.stop()
        hub.stop()
