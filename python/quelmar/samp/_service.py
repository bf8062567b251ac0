"""quelmar-samp's life on the SAMP desktop: waiting for a hub (saying what
is wrong with the one named), registering with it (alone, unless asked
otherwise), taking tables on a small pool of threads side by side,
handing each result back and answering its sender once the result is
taken, waiting for the next hub when one shuts down, and leaving nothing
behind at the end (SIGINT, SIGTERM or SIGHUP: the tables still open are
answered samp.error, then it unregisters and removes its folder)."""

import collections
import dataclasses
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

from .._values import INPUT_KEYS
from . import _hub
from ._lines import Lines, size_text
from ._options import parse_options
from ._download import Watch
from ._errors import Stopped, TableError
from ._kinds import describe_start, fits_keeps_names, kind_of, votable_fields
from ._tables import FORMATS, open_source, result_message, samp_text, table_name, transform

# How often a hub is looked for, and a registered one checked for life.
RETRY_SECONDS = 2.0
DESCRIPTION = ("Transforms SDSS u'g'r'i' magnitudes to Johnson-Cousins U, B, V, Rc, Ic, their "
               "colours and uncertainties: send it a table with the magnitudes, get it back "
               "with the results.")
# Tables worked on side by side, and how many of them one sender may hold:
# a sender whose tables hang leaves a thread to the others.
POOL_SIZE = 4
SENDER_SHARE = 3
# The receiver's time to take a result: the --delivery-timeout, and this
# much more for each byte of the result (a second a MB: TOPCAT reads a
# TABLEDATA VOTable at some 85 MB/s, FITS at once).
SECONDS_PER_RESULT_BYTE = 1e-6
# The forms of a result (MType, quelmar-batch's --output-format), fastest
# to load first: TOPCAT loads 10^6 rows of FITS at once (it maps the
# file), of BINARY2 in 2 s, of TABLEDATA in 6 s.
RESULT_FORMS = dict.fromkeys(("votable", "fits"), [("table.load.fits", "fits"),
                                                  ("table.load.votable", "votable-binary2")])
# What the senders of open tables are told when quelmar-samp stops.
STOPPED_TEXT = "Quelmar stopped"
# The longest wait, when stopping, for the tables' threads to let go.
STOP_WAIT_SECONDS = 5.0
# The time the hub is given to pass those answers on before Quelmar leaves.
ANSWER_GRACE_SECONDS = 0.5
OK, WARNING = "samp.ok", "samp.warning"


def main(arguments=None):
    options = parse_options(sys.argv[1:] if arguments is None else arguments, _version())
    try:
        import astropy.samp  # noqa: F401 - the protocol's library
    except ImportError:
        print("quelmar-samp: SAMP is spoken through astropy, which is not installed "
              "(Debian: apt install python3-astropy; pip install astropy)", file=sys.stderr)
        return 1
    return Service(options).run()


def _metadata(started):
    """What SAMP applications show of Quelmar: its version, its icon (the
    installed one, or the sources' in a build) and, in a build, the README
    as its documentation (an installation has no page of its own to name);
    and when this process started, so that a second one can tell."""
    import pathlib

    metadata = {"quelmar.version": _version(), "quelmar.started": f"{started:.6f}",
                "quelmar.process": str(os.getpid())}
    root = os.environ.get("QUELMAR_SOURCE_ROOT")
    icon = "/usr/share/icons/hicolor/64x64/apps/quelmar-samp.png"
    if root and os.path.isfile(os.path.join(root, "resources/desktop/quelmar.png")):
        icon = os.path.join(root, "resources/desktop/quelmar.png")
    if os.path.isfile(icon):
        metadata["samp.icon.url"] = pathlib.Path(icon).as_uri()
    if root and os.path.isfile(os.path.join(root, "README.md")):
        metadata["samp.documentation.url"] = pathlib.Path(root, "README.md").as_uri()
    return metadata


def _version():
    from .. import __version__

    return __version__


@dataclasses.dataclass(eq=False)
class Table:
    """One table.load.* call (msg_id set) or notification, from its
    arrival to its answer."""

    number: int
    hub: object
    client: object
    key: str
    sender: str
    msg_id: object
    mtype: str
    params: dict
    name: str
    who: str = ""
    started: float = dataclasses.field(default_factory=time.monotonic)
    answered: bool = False
    watch: Watch = dataclasses.field(default_factory=Watch)
    # What it is doing, for the progress line.
    phase: str = "waiting for a thread"
    done: int = 0
    total: int = 0
    unit: str = "bytes"

    def progress_text(self):
        if self.phase == "transforming" and self.total > 0:
            what = f"transforming, {100 * self.done // self.total}%"
        elif self.phase == "downloading":
            what = f"downloading, {size_text(self.done)}"
        else:
            what = self.phase
        return f'"{self.name}" {what} ({time.monotonic() - self.started:.0f} s)'


@dataclasses.dataclass(eq=False)
class Delivery:
    """A result handed to its receiver, until it answers or its time runs out."""

    table: Table
    result: str
    message: dict
    summary: str
    timeout: float
    deadline: float


class Service:
    def __init__(self, options):
        self.options = options
        self.transform_options = {key: getattr(options, key) for key in INPUT_KEYS
                                  if getattr(options, key) is not None}
        if options.threads is not None:
            self.transform_options["threads"] = options.threads
        self.stop = threading.Event()
        self.hub_gone = threading.Event()
        self.lines = Lines()
        self.folder = None
        self.hub = self.client = None
        self.started = time.time()
        self.status = 0
        self._said_waiting = None
        # The tables: waiting for a thread, open (not answered yet), being
        # delivered (by their response tags); how many each sender holds.
        self._lock = threading.Condition()
        self._waiting = collections.deque()
        self._open = set()
        self._deliveries = {}
        self._holding = collections.Counter()
        self._count = 0
        self._workers = []

    def run(self):
        from astropy.samp import conf

        conf.use_internet = False  # never ask an outside host who we are
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signal_number, lambda *_: self.stop.set())
        self.folder = tempfile.mkdtemp(prefix="quelmar-samp-")  # mode 0700: ours alone
        for number in range(POOL_SIZE):
            worker = threading.Thread(target=self._work, name=f"quelmar-samp tables {number}",
                                      daemon=True)
            worker.start()
            self._workers.append(worker)
        try:
            while not self.stop.is_set():
                if not self._register():
                    continue
                last_ping = time.monotonic()
                while not self.stop.is_set() and not self.hub_gone.is_set():
                    self.stop.wait(0.5)
                    self._expire_deliveries()
                    if time.monotonic() - last_ping >= RETRY_SECONDS and not self.stop.is_set():
                        last_ping = time.monotonic()
                        if not self._hub_alive():
                            self.hub_gone.set()
                if self.stop.is_set():
                    break  # its open tables are answered before it leaves
                self.lines.say("the SAMP hub has gone; waiting for the next one")
                self._leave_hub()
        finally:
            self._close_tables()
            self._leave_hub()
            shutil.rmtree(self.folder, ignore_errors=True)
            self.lines.end()
        if self.status == 0:
            self.lines.say("stopped")
        return self.status

    # The hub

    def _register(self):
        """Registered with the hub the Standard Profile names (True), or
        after RETRY_SECONDS of waiting for one (False)."""
        from astropy.samp import SAMPClient

        self.hub_gone.clear()
        hub = client = None
        try:
            hub = _hub.connect(pool_size=POOL_SIZE + 4)
            client = SAMPClient(hub, name="Quelmar", description=DESCRIPTION,
                                metadata=_metadata(self.started),
                                addr="127.0.0.1")  # callbacks: loopback only
            # astropy answers client.env.get by default: any client on the hub
            # could read this process's environment. Quelmar does not offer it.
            client._call_bindings.pop("client.env.get", None)
            # Declared to the hub by register(), all at once.
            for mtype in FORMATS:
                client.bind_receive_call(mtype, self._received, declare=False)
                client.bind_receive_notification(mtype, self._received, declare=False)
            client.bind_receive_notification("samp.hub.event.shutdown",
                                             lambda *_: self.hub_gone.set(), declare=False)
            client.start()
            client.register()
        except (_hub.HubMissing, _hub.HubProblem) as error:
            self._close(hub, client)
            if isinstance(error, _hub.HubMissing):
                self._wait_line(f"waiting for a SAMP hub ({error}); start TOPCAT or another hub")
            else:
                self._wait_line(f"waiting for a SAMP hub: {error}")
            self.stop.wait(RETRY_SECONDS)
            return False
        except Exception as error:  # noqa: BLE001 - a hub that went at once, or refused us
            self._close(hub, client)
            where = _hub.lock_file_named()[0]
            self._wait_line(f"waiting for a SAMP hub ({where}): it did not register Quelmar "
                          f"({error})")
            self.stop.wait(RETRY_SECONDS)
            return False
        self.hub, self.client = hub, client
        self._said_waiting = None
        if not self.options.another:
            running = self._another_running(hub, client)
            if running is not None:
                self.lines.say(f"another Quelmar is running on this SAMP hub ({running}); "
                               f"this one stops (--another runs one beside it)")
                self.status = 1
                self.stop.set()
                return True
        self.lines.say(f"registered with the SAMP hub as Quelmar ({client.get_public_id()})")
        return True

    def _wait_line(self, line):
        if line != self._said_waiting:  # once, and again when what is wrong changes
            self.lines.say(line)
            self._said_waiting = line

    def _another_running(self, hub, client):
        """The Quelmar registered with this hub that started before this
        one, as "its id, process its pid" (None when there is none)."""
        key, me = client.get_private_key(), client.get_public_id()
        mine = (self.started, os.getpid())
        try:
            for other in hub.get_registered_clients(key):
                if other == me:
                    continue
                metadata = hub.get_metadata(key, other)
                if metadata.get("samp.name") != "Quelmar" or "quelmar.started" not in metadata:
                    continue
                try:
                    theirs = (float(metadata["quelmar.started"]),
                              int(metadata.get("quelmar.process", 0)))
                except ValueError:
                    continue
                if theirs < mine:
                    return f"{other}, process {theirs[1]}"
        except Exception:  # noqa: BLE001 - a hub that cannot tell: go on alone
            return None
        return None

    def _hub_alive(self):
        try:
            self.hub.ping()
            return True
        except Exception:  # noqa: BLE001 - killed without a word
            return False

    def _leave_hub(self):
        """Unregistered (the hub told, unless it has gone), and the results
        handed through it given up."""
        if self.client is None:
            return
        hub, client, self.hub, self.client = self.hub, self.client, None, None
        with self._lock:
            lost = [d for tag, d in self._deliveries.items() if d.table.client is client]
            for delivery in lost:
                del self._deliveries[delivery.message["samp.params"]["table-id"]]
        for delivery in lost:
            _remove(delivery.result)
            self._finish(delivery.table, None)
        if not self.hub_gone.is_set():
            try:
                client.unregister()
            except Exception:  # noqa: BLE001 - the hub went meanwhile
                pass
        self._close(hub, client)

    @staticmethod
    def _close(hub, client):
        try:
            if client is not None and client.is_running:
                client.stop()
        except Exception:  # noqa: BLE001
            pass
        try:
            if hub is not None:
                hub.disconnect()
        except Exception:  # noqa: BLE001
            pass

    # Tables: their arrival, the pool's threads, their answers

    def _received(self, private_key, sender_id, msg_id, mtype, params, extra):
        """A table.load.* call (msg_id set) or notification: put in line for
        a thread, so that the hub's delivery returns at once."""
        with self._lock:
            self._count += 1
            table = Table(self._count, self.hub, self.client, private_key, sender_id, msg_id,
                          mtype, params, table_name(params))
            if not self.stop.is_set():
                self._open.add(table)
                self._waiting.append(table)
                self._lock.notify_all()
                return
        self._reply(table, _error(STOPPED_TEXT))  # arrived as quelmar-samp stops

    def _next_table(self):
        """The first table in line whose sender holds fewer than
        SENDER_SHARE threads (None once stopping)."""
        with self._lock:
            while not self.stop.is_set():
                for table in self._waiting:
                    if self._holding[table.sender] < SENDER_SHARE:
                        self._waiting.remove(table)
                        self._holding[table.sender] += 1
                        return table
                self._lock.wait(1.0)
        return None

    def _work(self):
        while (table := self._next_table()) is not None:
            self.lines.working(table)
            try:
                self._take(table)
            except Stopped:
                pass  # answered as quelmar-samp stops
            except Exception as error:  # noqa: BLE001 - one table never stops the service
                self.lines.say(f'"{table.name}" from {table.who or table.sender} was lost: '
                               f'{error}')
                self._finish(table, _error(f"lost: {error}"))
            finally:
                with self._lock:
                    self._holding[table.sender] -= 1
                    self._lock.notify_all()

    def _take(self, table):
        table.who = self._name_of(table)
        try:
            url = table.params.get("url")
            if not isinstance(url, str) or not url:
                raise TableError("the message names no table (no url)")
            table.phase = "reading"
            source = open_source(url, self.folder, self.options.url_timeout,
                                 self.options.download_limit, table.watch,
                                 lambda count: _set(table, phase="downloading", done=count))
            try:
                format = self._input_format(table, source)
                forms = self._result_forms(table, format, source)
                table.phase = "transforming"
                for mtype, output in forms:
                    result = os.path.join(self.folder,
                                          f"table-{table.number}{FORMATS[mtype][1]}")
                    try:
                        summary = transform(source, result, format, output,
                                            self.transform_options,
                                            lambda *done: self._transforming(table, *done))
                        break
                    except TableError as error:
                        # A VOTable that FITS cannot hold (several TABLEs, a
                        # cell of other than ASCII ...: quelmar-batch's
                        # message says "write VOTable"): the next form.
                        if format != "votable" or output != "fits" or \
                                (mtype, output) == forms[-1] or \
                                "write VOTable" not in str(error):
                            raise
            finally:
                source.close()
        except TableError as error:
            self.lines.say(f'"{table.name}" from {table.who}: {error}; nothing sent back')
            self._finish(table, _error(str(error)))
            return
        self._deliver(table, result, mtype, summary)

    def _transforming(self, table, done, total, unit):
        if self.stop.is_set():
            raise Stopped()
        _set(table, done=done, total=total, unit=unit)

    @staticmethod
    def _input_format(table, source):
        """quelmar-batch's --format for the table: what its first bytes
        are (a VOTable sent as table.load.fits is read as the VOTable it
        is), else what its MType says, unless that is FITS."""
        first = source.first_bytes()
        kind = kind_of(first)
        if kind is None and FORMATS[table.mtype][0] == "fits":
            raise TableError(f"{source.shown} is not a FITS file: it starts with "
                             f"{describe_start(first)}, where FITS starts with \"SIMPLE  =\"")
        return kind or FORMATS[table.mtype][0]

    @staticmethod
    def _result_forms(table, format, source):
        """The forms (MType, quelmar-batch's --output-format) the result may
        take, the one to try first first: of those the engine writes from
        the input, the ones the receiver subscribes (all, when it
        subscribes none), fastest to load first; FITS for a VOTable only
        where it keeps the result columns' names."""
        forms = RESULT_FORMS[format]
        if format == "votable" and not fits_keeps_names(votable_fields(source.path)):
            forms = [form for form in forms if form[1] != "fits"]
        try:
            subscribed = table.hub.get_subscriptions(table.key, table.sender)
        except Exception:  # noqa: BLE001 - a hub that cannot tell
            subscribed = {}
        return [form for form in forms if form[0] in subscribed] or forms

    def _deliver(self, table, result, mtype, summary):
        """The result handed to its sender by an asynchronous call, whose
        answer (_delivered) or timeout (_expire_deliveries) answers the
        table; the thread goes on to the next table meanwhile."""
        message = result_message(mtype, result, table.name)
        size = os.path.getsize(result)
        timeout = self.options.delivery_timeout + size * SECONDS_PER_RESULT_BYTE
        tag = message["samp.params"]["table-id"]
        delivery = Delivery(table, result, message, summary, timeout,
                            time.monotonic() + timeout)
        with self._lock:
            if self.stop.is_set():
                raise Stopped()
            self._deliveries[tag] = delivery
        table.phase = f"sent back, waiting for {table.who} to take it"
        try:
            table.client.bind_receive_response(tag, self._delivered)
            table.hub.call(table.key, table.sender, tag, message)
        except Exception as error:  # noqa: BLE001 - the sender went away or takes no tables
            with self._lock:
                if self._deliveries.pop(tag, None) is None:
                    return  # answered meanwhile
            self._not_taken(delivery, str(error))

    def _delivered(self, private_key, responder_id, msg_tag, response):
        with self._lock:
            delivery = self._deliveries.pop(msg_tag, None)
        if delivery is None:
            return  # its time ran out, or quelmar-samp is stopping
        table = delivery.table
        _unbind(table.client, msg_tag)
        _remove(delivery.result)
        if response.get("samp.status") in (OK, WARNING):
            params = delivery.message["samp.params"]
            self.lines.say(f'"{table.name}" from {table.who}: {delivery.summary}; sent back as '
                           f'"{params["name"]}"')
            self._finish(table, {"samp.status": OK,
                                 "samp.result": {"table-id": params["table-id"],
                                                 "name": params["name"]}})
        else:
            error = response.get("samp.error")
            text = error.get("samp.errortxt") if isinstance(error, dict) else None
            self._not_taken(delivery, str(text or response.get("samp.status")))

    def _not_taken(self, delivery, why):
        table = delivery.table
        _unbind(table.client, delivery.message["samp.params"]["table-id"])
        _remove(delivery.result)
        self.lines.say(f'"{table.name}" from {table.who}: {delivery.summary}; not taken back '
                       f'by {table.who} ({why})')
        self._finish(table, _error(f"the result was not taken back: {why}"))

    def _expire_deliveries(self):
        now = time.monotonic()
        with self._lock:
            expired = [tag for tag, d in self._deliveries.items() if d.deadline <= now]
            ended = [self._deliveries.pop(tag) for tag in expired]
        for delivery in ended:
            self._not_taken(delivery, f"no answer within {delivery.timeout:.0f} s; "
                                      f"the result was removed")

    def _finish(self, table, reply):
        """The table's end: its sender answered reply (calls only), once."""
        self.lines.done(table)
        with self._lock:
            if table.answered:
                return
            table.answered = True
            self._open.discard(table)
        self._reply(table, reply)

    @staticmethod
    def _reply(table, reply):
        if table.msg_id is None or reply is None:
            return
        try:
            table.hub.reply(table.key, table.msg_id, reply)
        except Exception:  # noqa: BLE001 - the sender or the hub went meanwhile
            pass

    def _close_tables(self):
        """Every open table answered samp.error (STOPPED_TEXT), its work
        called off; the pool's threads let go within STOP_WAIT_SECONDS."""
        self.stop.set()
        with self._lock:
            tables = list(self._open)
            self._waiting.clear()
            self._deliveries.clear()
            self._lock.notify_all()
        for table in tables:
            table.watch.stop()
            self._finish(table, _error(STOPPED_TEXT))
        deadline = time.monotonic() + STOP_WAIT_SECONDS
        for worker in self._workers:
            worker.join(max(0.0, deadline - time.monotonic()))
        if tables:
            # A hub may pass answers on from threads of its own, and drop
            # one whose sender has left by then (astropy's does).
            time.sleep(ANSWER_GRACE_SECONDS)

    @staticmethod
    def _name_of(table):
        try:
            return table.hub.get_metadata(table.key, table.sender).get("samp.name") or \
                table.sender
        except Exception:  # noqa: BLE001
            return table.sender


def _error(text):
    """A samp.error answer; text's letters other than ASCII as \\u escapes
    (a file's name is shown as it is)."""
    return {"samp.status": "samp.error",
            "samp.error": {"samp.errortxt": samp_text(text, transliterate=False)}}


def _set(table, **values):
    for name, value in values.items():
        setattr(table, name, value)


def _unbind(client, tag):
    try:
        client.unbind_receive_response(tag)
    except Exception:  # noqa: BLE001 - never bound, or already gone
        pass


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
