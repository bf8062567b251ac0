"""A table that came over SAMP: its URL read (a local regular file in
place, an http one downloaded into the private folder), the table
transformed by quelmar-batch's engine into that folder, and the message
that hands it back, in SAMP's ASCII strings."""

import os
import pathlib
import stat
import unicodedata
import urllib.parse
import urllib.request
import uuid

from .._files import _engine
from ._download import download, remove_file
from ._errors import TableError
from ._kinds import GZIP_LOOK

# What each MType carries, as quelmar-batch's --format names it, and the
# file name ending of its result.
FORMATS = {"table.load.votable": ("votable", ".vot"), "table.load.fits": ("fits", ".fits")}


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

    def __init__(self, path, shown, descriptor=None, downloaded=None):
        self.path, self.shown = path, shown
        self._descriptor, self._download = descriptor, downloaded

    def close(self):
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None
        if self._download is not None:
            remove_file(self._download)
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
    download(url, target, timeout, limit, watch, progress)
    return Source(target, url, downloaded=target)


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
