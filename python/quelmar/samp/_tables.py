"""A table that came over SAMP: its URL read (a local regular file in
place, an http one downloaded into the private folder within a deadline
and a bounded wait on every read), what its bytes are, the table
transformed by quelmar-batch's engine into that folder, and the message
that hands it back, in SAMP's ASCII strings."""

import http.client
import os
import pathlib
import socket
import stat
import threading
import unicodedata
import urllib.error
import urllib.parse
import urllib.request
import uuid
import zlib

from .._files import _engine

# What each MType carries, as quelmar-batch's --format names it, and the
# file name ending of its result.
FORMATS = {"table.load.votable": ("votable", ".vot"), "table.load.fits": ("fits", ".fits")}
# The bytes looked at to tell FITS from a VOTable: a FITS file's first
# header block, and as much of a gzip file as gives it.
FIRST_BYTES = 2880
GZIP_LOOK = 1 << 16


class TableError(Exception):
    """Why a table was not transformed, in quelmar-batch's words."""


class Stopped(Exception):
    """The table's work was called off (quelmar-samp is stopping)."""


def samp_text(text, transliterate=True):
    """text as a SAMP string, which is ASCII (tab, line breaks and 0x20 to
    0x7f): accented letters lose their accents ("étoiles" -> "etoiles";
    a name), anything else (every such letter, without transliterate: a
    message naming a file) becomes a \\u escape."""
    plain = text
    if transliterate:
        plain = "".join(c for c in unicodedata.normalize("NFKD", text)
                        if not unicodedata.combining(c))
    return "".join(c if c in "\t\n\r" or 0x20 <= ord(c) < 0x7f
                   else f"\\u{ord(c):04x}" if ord(c) < 0x10000 else f"\\U{ord(c):08x}"
                   for c in plain)


def table_name(params):
    """The name the sender gave the table, else its URL's file name, as
    TOPCAT names a table it loads (its ending kept)."""
    name = params.get("name")
    if isinstance(name, str) and name.strip():
        return name.strip()
    path = urllib.parse.unquote(urllib.parse.urlsplit(str(params.get("url", ""))).path)
    return os.path.basename(path) or "table"


class Source:
    """The table to read: path, the name the engine opens; shown, the name
    messages give; closed (a file we hold, a download we remove) by close."""

    def __init__(self, path, shown, descriptor=None, download=None):
        self.path, self.shown = path, shown
        self._descriptor, self._download = descriptor, download

    def close(self):
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None
        if self._download is not None:
            _remove(self._download)
            self._download = None

    def first_bytes(self):
        """The file's first GZIP_LOOK bytes (fewer in a smaller file)."""
        with open(self.path, "rb") as file:
            return file.read(GZIP_LOOK)


def open_source(url, folder, timeout, limit, watch, progress):
    """The Source of the table at url: a file:// URL's file itself (opened
    here, and refused unless it is a regular file: a FIFO nobody writes
    would hold the reader for ever), an http(s) one downloaded into folder
    within limit seconds, waiting at most timeout for each answer or read,
    progress(bytes) called as they come. Other schemes, file URLs of other
    hosts and redirects to other schemes are refused (TableError); Stopped
    when watch is called off."""
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    if scheme == "file":
        if parts.netloc not in ("", "localhost"):
            raise TableError(f"{url}: a file on another host ({parts.netloc}) cannot be read")
        return _local_file(urllib.request.url2pathname(parts.path))
    if scheme not in ("http", "https"):
        raise TableError(f"{url}: only file, http and https URLs are read")
    target = os.path.join(folder, f"download-{uuid.uuid4().hex}")
    _download(url, target, timeout, limit, watch, progress)
    return Source(target, url, download=target)


def _local_file(path):
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        raise TableError(f"cannot read {path}: {error.strerror}") from None
    mode = os.fstat(descriptor).st_mode
    if not stat.S_ISREG(mode):
        os.close(descriptor)
        kind = ("a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "a socket")
        raise TableError(f"cannot read {path}: {kind}, not a file")
    # The engine opens the file held here, not whatever the name points to
    # by then; messages name the file as sent.
    held = f"/proc/self/fd/{descriptor}"
    return Source(held if os.path.exists(held) else path, path, descriptor=descriptor)


def kind_of(first):
    """"fits" or "votable" by a table's first bytes (inside a gzip file's
    too), None when they are neither."""
    if first[:2] == b"\x1f\x8b":
        try:
            first = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(first, FIRST_BYTES)
        except zlib.error:
            return None
    if first.startswith(b"SIMPLE  ="):
        return "fits"
    text = first[:FIRST_BYTES].lstrip(b"\xef\xbb\xbf \t\r\n")
    return "votable" if text.startswith(b"<") else None


# The most of a VOTable read for its first TABLE's FIELDs (a PARAM such
# as a MOC may come before them): beyond it, the names are not known.
HEAD_LIMIT = 16 << 20


class _HeadRead(Exception):
    """The first TABLE's rows begin: every FIELD has been seen."""


def votable_fields(path):
    """The names of the FIELDs of a VOTable's first TABLE (plain or gzip),
    read up to its DATA; None when they are not known within HEAD_LIMIT
    bytes or the XML breaks off before (quelmar-batch will say why)."""
    import gzip
    import xml.parsers.expat

    names, depth, table = [], [0], []
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")

    def start(name, attributes):
        depth[0] += 1
        local = name.rpartition(" ")[2]
        if local == "TABLE" and not table:
            table.append(depth[0])
        elif table and local == "FIELD" and depth[0] == table[0] + 1:
            names.append(attributes.get("name") or attributes.get("ID") or "")
        elif table and local == "DATA":
            raise _HeadRead()

    def end(name):
        depth[0] -= 1
        if table and depth[0] < table[0]:
            raise _HeadRead()  # a TABLE without rows

    parser.StartElementHandler, parser.EndElementHandler = start, end
    try:
        with open(path, "rb") as raw:
            gzipped = raw.read(2) == b"\x1f\x8b"
            raw.seek(0)
            with (gzip.GzipFile(fileobj=raw) if gzipped else raw) as data:
                read = 0
                while read < HEAD_LIMIT and (piece := data.read(1 << 16)):
                    read += len(piece)
                    parser.Parse(piece, False)
    except _HeadRead:
        return names
    except (OSError, EOFError, xml.parsers.expat.ExpatError):
        pass
    return None


def fits_keeps_names(fields):
    """Whether a FITS table holds the added columns under the names a
    VOTable gives them: FITS names match in any case, so beside a column
    "u" the result "U" is written "U_2" there."""
    from .. import _core

    return fields is not None and \
        _core.added_columns(fields) == _core.added_columns(fields, ignoring_case=True)


def describe_start(first):
    """A table's first bytes in a few words, for a message."""
    if first[:2] == b"\x1f\x8b":
        return "gzip data that holds neither"
    start = first[:16]
    if not start:
        return "nothing (an empty file)"
    if all(b in b"\t\n\r" or 0x20 <= b < 0x7f for b in start):
        return '"' + start.decode("ascii").encode("unicode_escape").decode("ascii") + '"'
    return "bytes " + start[:8].hex(" ")


class Watch:
    """The sockets of one download, shut (ending any read at once) when its
    deadline passes or its table is called off."""

    def __init__(self):
        self._lock = threading.Lock()
        self._sockets = []
        self.expired = self.stopped = False

    def add(self, sock):
        with self._lock:
            self._sockets.append(sock)
            if self.expired or self.stopped:
                _shut(sock)

    def expire(self):
        self._end("expired")

    def stop(self):
        self._end("stopped")

    def _end(self, why):
        with self._lock:
            setattr(self, why, True)
            for sock in self._sockets:
                _shut(sock)


def _shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _watched(base, watch):
    class Watched(base):
        def connect(self):
            super().connect()
            watch.add(self.sock)

    return Watched


class _WatchedHTTP(urllib.request.HTTPHandler):
    def __init__(self, watch):
        super().__init__()
        self.watch = watch

    def http_open(self, request):
        return self.do_open(_watched(http.client.HTTPConnection, self.watch), request)


class _WatchedHTTPS(urllib.request.HTTPSHandler):
    def __init__(self, watch):
        super().__init__()
        self.watch = watch

    def https_open(self, request):
        return self.do_open(_watched(http.client.HTTPSConnection, self.watch), request,
                            context=self._context)


class _SameSchemesOnly(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, request, file, code, message, headers, new_url):
        if urllib.parse.urlsplit(new_url).scheme.lower() not in ("http", "https"):
            raise TableError(f"{request.full_url}: redirected to {new_url}, which is not read")
        return super().redirect_request(request, file, code, message, headers, new_url)


def _download(url, target, timeout, limit, watch, progress):
    opener = urllib.request.build_opener(_SameSchemesOnly, _WatchedHTTP(watch),
                                         _WatchedHTTPS(watch))
    timer = threading.Timer(limit, watch.expire)
    timer.daemon = True
    timer.start()
    received = 0
    try:
        with opener.open(url, timeout=timeout) as response, open(target, "wb") as out:
            # read1: what one read of the socket gives, so that the deadline
            # is looked at as each piece comes, however small.
            while chunk := response.read1(1 << 20):
                out.write(chunk)
                received += len(chunk)
                progress(received)
                if watch.expired or watch.stopped:
                    break
        if not (watch.expired or watch.stopped):
            return
    except TableError:
        _remove(target)
        raise
    except urllib.error.HTTPError as error:  # "HTTP Error 404: File not found"
        _remove(target)
        raise TableError(f"cannot read {url}: {error}") from None
    except (OSError, ValueError, http.client.HTTPException) as error:
        _remove(target)
        if not (watch.expired or watch.stopped):  # timeouts, refusals, unknown hosts
            reason = getattr(error, "reason", None) or error
            raise TableError(f"cannot read {url}: {reason}") from None
    finally:
        timer.cancel()
    _remove(target)
    if watch.stopped:
        raise Stopped()
    raise TableError(f"cannot read {url}: still arriving after {limit:g} s "
                     f"({received} bytes so far)")


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def transform(source, result, format, output_format, options, progress):
    """source transformed into result by quelmar-batch's own command line,
    run by the package's engine: the same bytes and the same messages
    (--u NAME ...), the input always a file name (after "--"), never an
    option. progress(done, total, unit) as transform_file's: an exception
    it raises stops the run and is raised. Returns the summary line;
    TableError on failure."""
    arguments = ["--no-progress", "--format", format, "--output-format", output_format]
    for key, value in options.items():
        if value is not None:
            arguments += [f"--{key}", str(value)]
    status, text = _engine().run_command_line([*arguments, "-o", result, "--", source.path],
                                              progress)
    if status != 0:
        raise TableError(text.replace(source.path, source.shown))
    return text


def result_message(mtype, result, name):
    """The message that hands the result to its sender: a table of its own
    (a fresh table-id), named after the table received."""
    return {"samp.mtype": mtype,
            "samp.params": {"url": pathlib.Path(os.path.abspath(result)).as_uri(),
                            "table-id": f"quelmar-{uuid.uuid4().hex}",
                            "name": samp_text(f"{name} (UBVRcIc)")}}
