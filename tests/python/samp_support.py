"""What the SAMP tests share: a hub of their own (its own lock file, never
a user's ~/.samp), quelmar-samp started as a process whose lines are read
as they come, and a test client that sends tables and takes back what
quelmar-samp sends."""

import os
import queue
import signal
import subprocess
import threading
import time
import urllib.request

from astropy.samp import SAMPHubServer, SAMPIntegratedClient, conf

conf.use_internet = False  # never ask an outside host who we are


class Hub:
    def __init__(self, folder):
        self.lock = os.path.join(folder, "samp-lock")
        self.url = f"std-lockurl:file://{self.lock}"
        self.server = None

    def start(self):
        # astropy's hub looks for one running where SAMP_HUB points first.
        os.environ["SAMP_HUB"] = self.url
        self.server = SAMPHubServer(lockfile=self.lock, addr="127.0.0.1", web_profile=False)
        self.server.start()

    def stop(self):
        if self.server is not None:
            self.server.stop()
            self.server = None


class QuelmarSamp:
    """quelmar-samp as a process: its lines on a queue, its end by its pid."""

    def __init__(self, program, hub, folder, *arguments):
        self.temporary = os.path.join(folder, "tmp")
        os.makedirs(self.temporary, exist_ok=True)
        env = dict(os.environ, SAMP_HUB=hub.url, TMPDIR=self.temporary)
        self.process = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE, text=True,
                                        env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=20):
        return self.lines.get(timeout=timeout)

    def wait_for(self, start, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.1, deadline - time.monotonic()))
            if line.startswith(start):
                return line

    def stop(self, signal_number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        return self.process.wait(timeout=20)


class TestClient:
    """A SAMP client that sends tables and keeps the tables sent to it."""

    def __init__(self):
        self.client = SAMPIntegratedClient(name="quelmar-tests", addr="127.0.0.1")
        self.received = queue.Queue()

    def connect(self, hub):
        os.environ["SAMP_HUB"] = hub.url
        self.client.connect()
        for mtype in ("table.load.votable", "table.load.fits"):
            self.client.bind_receive_call(mtype, self._take)

    def _take(self, private_key, sender_id, msg_id, mtype, params, extra):
        # Read before the answer, as a receiver loads a table: the sender may
        # remove the file once answered.
        with urllib.request.urlopen(params["url"], timeout=20) as table:
            data = table.read()
        self.received.put((sender_id, mtype, params, data))
        self.client.reply(msg_id, {"samp.status": "samp.ok", "samp.result": {}})

    def find(self, name, timeout=20, subscribed_to=None):
        """The id of the client called name (and subscribed to an MType)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for client in self.client.get_registered_clients():
                metadata = self.client.get_metadata(client)
                if metadata.get("samp.name", "").lower() == name.lower() and (
                        subscribed_to is None
                        or subscribed_to in self.client.get_subscriptions(client)):
                    return client
            time.sleep(0.1)
        raise AssertionError(f"no SAMP client {name!r} registered")

    def call(self, recipient, mtype, **params):
        return self.client.ecall_and_wait(recipient, mtype, "60", **params)

    def disconnect(self):
        if self.client.is_connected:
            self.client.disconnect()
