"""What the SAMP tests share: a hub of their own (its own lock file, never
a user's ~/.samp), quelmar-samp started as a process whose lines are read
as they come, test clients that send tables and take back (or never
answer) what quelmar-samp sends, and an http server that sends a table a
few bytes at a time."""

import http.server
import itertools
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


class JsampHub:
    """JSAMP's hub (the one TOPCAT runs itself), as a process of its own:
    it checks that every SAMP string is ASCII, as astropy's does not."""

    JAR = "/usr/share/java/jsamp.jar"

    def __init__(self, folder):
        self.lock = os.path.join(folder, "jsamp-lock")
        self.url = f"std-lockurl:file://{self.lock}"
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["java", "-cp", self.JAR, "org.astrogrid.samp.hub.Hub", "-mode", "no-gui",
             "-profiles", "std"], env=dict(os.environ, SAMP_HUB=self.url),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.lock):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("JSAMP's hub wrote no lock file")
            time.sleep(0.05)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()  # it removes its lock file
            self.process.wait(timeout=20)


class QuelmarSamp:
    """quelmar-samp as a process: its lines on a queue, its end by its pid.
    samp_hub: SAMP_HUB's value (the hub's by default); terminal: its
    standard output a pseudo-terminal, whose bytes are kept as they come."""

    def __init__(self, program, hub, folder, *arguments, samp_hub=None, terminal=False):
        self.temporary = os.path.join(folder, "tmp")
        os.makedirs(self.temporary, exist_ok=True)
        env = dict(os.environ, SAMP_HUB=samp_hub or hub.url, TMPDIR=self.temporary)
        self.lines = queue.Queue()
        self.output = b""
        self._closing = threading.Event()
        if terminal:
            import fcntl
            import pty
            import termios

            main, secondary = pty.openpty()
            # The terminal is the process's own, as a terminal window's is its
            # program's: closing it sends SIGHUP.
            self.process = subprocess.Popen(
                [program, *arguments], stdout=secondary, env=env, start_new_session=True,
                preexec_fn=lambda: fcntl.ioctl(1, termios.TIOCSCTTY, 0))
            os.close(secondary)
            self._ended = threading.Event()
            threading.Thread(target=self._read_terminal, args=(main,), daemon=True).start()
        else:
            self.process = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE,
                                            text=True, env=env)
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _read_terminal(self, main):
        import select

        pending = b""
        while True:
            if self._closing.is_set():
                data = b""
            elif not select.select([main], [], [], 0.1)[0]:
                continue
            else:
                try:
                    data = os.read(main, 4096)
                except OSError:  # the program has ended
                    data = b""
            if not data:
                os.close(main)  # a terminal window closed: its program gets SIGHUP
                self._ended.set()
                return
            self.output += data
            pending += data
            *whole, pending = pending.split(b"\n")
            for line in whole:  # the last progress line's redraw ended by a line
                self.lines.put(line.rstrip(b"\r").split(b"\r\x1b[K")[-1].decode())

    def close_terminal(self):
        """Its terminal closed, as a user closes a terminal window."""
        self._closing.set()
        assert self._ended.wait(10)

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
    """A SAMP client that sends tables and keeps the tables sent to it
    (those of mtypes), read as a receiver loads them; answer=False: it
    takes them and never answers."""

    _tags = itertools.count()

    def __init__(self, name="quelmar-tests", answer=True,
                 mtypes=("table.load.votable", "table.load.fits")):
        self.client = SAMPIntegratedClient(name=name, addr="127.0.0.1")
        self.answer = answer
        self.mtypes = mtypes
        self.received = queue.Queue()

    def connect(self, hub):
        os.environ["SAMP_HUB"] = hub.url
        self.client.connect()
        for mtype in self.mtypes:
            self.client.bind_receive_call(mtype, self._take)

    def _take(self, private_key, sender_id, msg_id, mtype, params, extra):
        # Read before the answer, as a receiver loads a table: the sender may
        # remove the file once answered.
        with urllib.request.urlopen(params["url"], timeout=20) as table:
            data = table.read()
        self.received.put((sender_id, mtype, params, data))
        if self.answer:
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

    def names(self):
        return [self.client.get_metadata(c).get("samp.name")
                for c in self.client.get_registered_clients()]

    def call(self, recipient, mtype, timeout=60, **params):
        return self.client.ecall_and_wait(recipient, mtype, str(timeout), **params)

    def send(self, recipient, mtype, **params):
        """An asynchronous call: a queue that gets its response."""
        responses = queue.Queue()
        tag = f"test-{next(self._tags)}"
        self.client.bind_receive_response(tag, lambda *answer: responses.put(answer[3]))
        self.client.call(recipient, tag, {"samp.mtype": mtype, "samp.params": params})
        return responses

    def disconnect(self):
        if self.client.is_connected:
            self.client.disconnect()


class TrickleServer:
    """An http server on loopback whose every answer promises size bytes
    and sends one every interval seconds, until the reader goes."""

    def __init__(self, size=1 << 20, interval=0.25):
        self.asked = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.asked.set()
                handler.send_response(200)
                handler.send_header("Content-Length", str(size))
                handler.end_headers()
                try:
                    for _ in range(size):
                        handler.wfile.write(b" ")
                        handler.wfile.flush()
                        time.sleep(interval)
                except OSError:
                    pass

            def log_message(handler, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/slow.vot"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
