"""quelmar-samp's life on the SAMP desktop: waiting for a hub, registering
with it, taking tables one at a time on a thread of their own, waiting for
the next hub when one shuts down, and leaving nothing behind at the end."""

import os
import queue
import shutil
import signal
import sys
import tempfile
import threading

from .._values import INPUT_KEYS
from ._options import parse_options
from ._tables import FORMATS, TableError, local_copy, result_message, table_name, transform

# How often a hub is looked for, and a registered one checked for life.
RETRY_SECONDS = 2.0
DESCRIPTION = ("Transforms SDSS u'g'r'i' magnitudes to Johnson-Cousins U, B, V, Rc, Ic, their "
               "colours and uncertainties: send it a table with the magnitudes, get it back "
               "with the results.")
# The longest the sender is waited for to take the result.
SEND_TIMEOUT_SECONDS = 60


def main(arguments=None):
    options = parse_options(sys.argv[1:] if arguments is None else arguments, _version())
    try:
        import astropy.samp  # noqa: F401 - the protocol's library
    except ImportError:
        print("quelmar-samp: SAMP is spoken through astropy, which is not installed "
              "(Debian: apt install python3-astropy; pip install astropy)", file=sys.stderr)
        return 1
    return Service(options).run()


def _say(line):
    try:
        print(f"quelmar-samp: {line}", flush=True)
    except (BrokenPipeError, ValueError):  # nobody reads the lines any more: go on
        sys.stdout = open(os.devnull, "w")


def _metadata():
    """What SAMP applications show of Quelmar: its version, its icon (the
    installed one, or the sources' in a build) and, in a build, the README
    as its documentation (an installation has no page of its own to name)."""
    import pathlib

    metadata = {"quelmar.version": _version()}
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


class Service:
    def __init__(self, options):
        self.options = options
        self.transform_options = {key: getattr(options, key) for key in INPUT_KEYS
                                  if getattr(options, key) is not None}
        self.transform_options["threads"] = options.threads  # None: every core
        self.stop = threading.Event()
        self.hub_gone = threading.Event()
        self.jobs = queue.Queue()
        self.folder = None
        self.hub = self.client = None
        self.count = 0
        self._waiting_said = False

    def run(self):
        from astropy.samp import conf

        conf.use_internet = False  # never ask an outside host who we are
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signal_number, lambda *_: self.stop.set())
        self.folder = tempfile.mkdtemp(prefix="quelmar-samp-")  # mode 0700: ours alone
        threading.Thread(target=self._work, name="quelmar-samp tables", daemon=True).start()
        try:
            while not self.stop.is_set():
                if not self._register():
                    continue
                while not self.stop.is_set() and not self.hub_gone.is_set():
                    self.stop.wait(RETRY_SECONDS)
                    if not self.stop.is_set() and not self._hub_alive():
                        self.hub_gone.set()
                if self.hub_gone.is_set() and not self.stop.is_set():
                    _say("the SAMP hub has gone; waiting for the next one")
                self._unregister()
        finally:
            self._unregister()
            shutil.rmtree(self.folder, ignore_errors=True)
        _say("stopped")
        return 0

    # The hub

    def _register(self):
        """Registered with the hub the Standard Profile names (True), or
        after RETRY_SECONDS of waiting for one (False)."""
        from astropy.samp import SAMPClient, SAMPHubError, SAMPHubProxy

        self.hub_gone.clear()
        hub = SAMPHubProxy()
        try:
            hub.connect(pool_size=4)
            client = SAMPClient(hub, name="Quelmar", description=DESCRIPTION,
                                metadata=_metadata(), addr="127.0.0.1")  # callbacks: loopback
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
        except Exception as error:  # noqa: BLE001 - no hub yet, or one that went at once
            self._close(hub, locals().get("client"))
            if not self._waiting_said:
                where = os.environ.get("SAMP_HUB") or os.path.expanduser("~/.samp")
                why = "" if isinstance(error, SAMPHubError) else f" ({error})"
                _say(f"waiting for a SAMP hub ({where}){why}; start TOPCAT or another hub")
                self._waiting_said = True
            self.stop.wait(RETRY_SECONDS)
            return False
        self.hub, self.client = hub, client
        self._waiting_said = False
        _say(f"registered with the SAMP hub as Quelmar ({client.get_public_id()})")
        return True

    def _hub_alive(self):
        try:
            self.hub.ping()
            return True
        except Exception:  # noqa: BLE001 - killed without a word
            return False

    def _unregister(self):
        if self.client is None:
            return
        hub, client, self.hub, self.client = self.hub, self.client, None, None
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
            hub.disconnect()
        except Exception:  # noqa: BLE001
            pass

    # Tables

    def _received(self, private_key, sender_id, msg_id, mtype, params, extra):
        """A table.load.* call (msg_id set) or notification: queued, so that
        the hub's delivery returns at once."""
        self.jobs.put((self.hub, self.client, sender_id, msg_id, mtype, params))

    def _work(self):
        while True:
            hub, client, sender, msg_id, mtype, params = self.jobs.get()
            try:
                self._take(hub, client, sender, msg_id, mtype, params)
            except Exception as error:  # noqa: BLE001 - one table never stops the service
                _say(f"a table from {sender} was lost: {error}")

    def _take(self, hub, client, sender, msg_id, mtype, params):
        key = client.get_private_key()
        who = self._name_of(hub, key, sender)
        name = table_name(params)
        format, ending = FORMATS[mtype]
        self.count += 1
        result = os.path.join(self.folder, f"table-{self.count}{ending}")
        download = None
        try:
            url = params.get("url")
            if not isinstance(url, str) or not url:
                raise TableError("the message names no table (no url)")
            source, downloaded = local_copy(url, self.folder, ending, self.options.url_timeout)
            download = source if downloaded else None
            summary = transform(source, result, format, self.transform_options)
        except TableError as error:
            _say(f'"{name}" from {who}: {error}; nothing sent back')
            if msg_id is not None:
                hub.reply(key, msg_id, {"samp.status": "samp.error",
                                        "samp.error": {"samp.errortxt": str(error)}})
            return
        finally:
            if download:
                os.remove(download)
        if msg_id is not None:
            hub.reply(key, msg_id, {"samp.status": "samp.ok", "samp.result": {}})
        message = result_message(mtype, result, name)
        try:
            hub.call_and_wait(key, sender, message, str(SEND_TIMEOUT_SECONDS))
            sent = f'sent back as "{message["samp.params"]["name"]}"'
        except Exception as error:  # noqa: BLE001 - the sender refused it or went away
            sent = f"not taken back by {who} ({error})"
        _say(f'"{name}" from {who}: {summary}; {sent}')

    @staticmethod
    def _name_of(hub, key, client_id):
        try:
            return hub.get_metadata(key, client_id).get("samp.name") or client_id
        except Exception:  # noqa: BLE001
            return client_id
