"""The hub the Standard Profile names (SAMP_HUB=std-lockurl:URL, else
~/.samp): its lock file read and its server asked, each with a bounded
wait, and what is wrong said in words (no lock file yet, a SAMP_HUB of
another form, a file that is no lock file, a lock file whose hub does not
answer) rather than only "no hub"."""

import os
import urllib.parse
import urllib.request
import xmlrpc.client

# The longest wait for the lock file, and for the hub to answer any call.
HUB_TIMEOUT_SECONDS = 20
# The lock file's largest size read: a real one holds a few lines.
LOCK_FILE_LIMIT = 1 << 16


class HubMissing(Exception):
    """No hub yet: the lock file does not exist (str: where it was looked for)."""


class HubProblem(Exception):
    """A hub named but unusable: what is wrong, in words."""


def lock_file_named():
    """(what the lock file is called in messages, its URL or path)."""
    value = os.environ.get("SAMP_HUB")
    if value is None:
        path = os.path.expanduser("~/.samp")
        return path, path
    if not value.startswith("std-lockurl:"):
        raise HubProblem(f"SAMP_HUB={value} is not of the Standard Profile's form "
                         f"std-lockurl:URL (set it so, or unset it for ~/.samp)")
    return value, value[len("std-lockurl:"):]


def read_lock_file():
    """The lock file's keys (samp.secret, samp.hub.xmlrpc.url ...), read
    with a bounded wait. HubMissing when there is none; HubProblem naming
    what is wrong with the one there is."""
    where, url = lock_file_named()
    shown = _shown(url)
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    try:
        if scheme in ("", "file"):
            if scheme == "file" and parts.netloc not in ("", "localhost"):
                raise HubProblem(f"{where}: a lock file on another host ({parts.netloc})")
            path = shown
            # O_NONBLOCK: a FIFO put in the lock file's place opens at once
            # (and is refused below) instead of waiting for a writer.
            descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
            with os.fdopen(descriptor, "rb") as lock:
                if not _regular(lock.fileno()):
                    raise HubProblem(f"the lock file {path} is not a regular file")
                data = lock.read(LOCK_FILE_LIMIT + 1)
        elif scheme in ("http", "https"):
            with urllib.request.urlopen(url, timeout=HUB_TIMEOUT_SECONDS) as response:
                data = response.read(LOCK_FILE_LIMIT + 1)
        else:
            raise HubProblem(f"SAMP_HUB names {url}, which is neither a file nor an http URL")
    except FileNotFoundError:
        raise HubMissing(where) from None
    except OSError as error:
        raise HubProblem(f"cannot read the lock file {shown}: "
                         f"{getattr(error, 'reason', None) or error.strerror or error}") from None
    keys = {}
    for line in data[:LOCK_FILE_LIMIT].decode("latin-1").splitlines():
        key, equals, value = line.partition("=")
        if equals and not line.startswith("#"):
            keys[key.strip()] = value.strip()
    missing = [key for key in ("samp.secret", "samp.hub.xmlrpc.url") if not keys.get(key)]
    if len(data) > LOCK_FILE_LIMIT:
        raise HubProblem(f"{shown} is not a SAMP lock file (larger than {LOCK_FILE_LIMIT} bytes)")
    if missing:
        raise HubProblem(f"{shown} is not a SAMP lock file (no {' and no '.join(missing)})")
    return keys


def _shown(url):
    """A lock file's URL as messages name it: a local file by its path."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() == "file":
        return urllib.request.url2pathname(parts.path)
    return url


def _regular(descriptor):
    import stat

    return stat.S_ISREG(os.fstat(descriptor).st_mode)


class _TimedConnections:
    """An XML-RPC transport whose every connection waits at most timeout."""

    def __init__(self, timeout):
        super().__init__()
        self.timeout = timeout

    def make_connection(self, host):
        connection = super().make_connection(host)
        connection.timeout = self.timeout
        return connection


class _TimedTransport(_TimedConnections, xmlrpc.client.Transport):
    """Over http."""


class _TimedSafeTransport(_TimedConnections, xmlrpc.client.SafeTransport):
    """Over https."""


def connect(pool_size):
    """A SAMPHubProxy connected to the hub the lock file names, whose every
    call waits at most HUB_TIMEOUT_SECONDS (astropy's own waits for ever on
    a hub that stopped answering). HubMissing or HubProblem as
    read_lock_file, and HubProblem for a hub that does not answer."""
    from astropy.samp import SAMPHubProxy
    from astropy.samp.utils import ServerProxyPool

    keys = read_lock_file()
    url = keys["samp.hub.xmlrpc.url"].replace("\\", "")
    scheme = urllib.parse.urlsplit(url).scheme.lower()
    if scheme not in ("http", "https"):
        raise HubProblem(f"the lock file names a hub at {url}, which is no http URL")
    transport = _TimedSafeTransport if scheme == "https" else _TimedTransport

    def proxy(address, **options):  # a transport each: each keeps a connection
        return xmlrpc.client.ServerProxy(address, transport=transport(HUB_TIMEOUT_SECONDS),
                                         **options)

    hub = SAMPHubProxy()
    hub.proxy = ServerProxyPool(pool_size, proxy, url, allow_none=1)
    try:
        hub.ping()
    except (OSError, xmlrpc.client.Error) as error:
        hub.proxy.shutdown()
        lock = _shown(lock_file_named()[1])
        reason = getattr(error, "strerror", None) or getattr(error, "errmsg", None) or error
        raise HubProblem(f"the lock file {lock} names a hub at {url} that does not answer "
                         f"({reason}): a hub that ended without removing it? Start the hub "
                         f"again, or remove the file") from None
    hub.lockfile = keys
    hub._connected = True  # as SAMPHubProxy.connect leaves it
    return hub
