"""A table that came over SAMP: its URL read (a local file in place, an
http one downloaded into the private folder, with bounded waits), the
table transformed by quelmar-batch's engine into that folder, and the
message that sends it back."""

import os
import pathlib
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

from .._files import _engine

# What each MType carries, as quelmar-batch's --format names it, and the
# file name ending of its result.
FORMATS = {"table.load.votable": ("votable", ".vot"), "table.load.fits": ("fits", ".fits")}
# The longest a whole download may take, however steadily it comes.
DOWNLOAD_LIMIT_SECONDS = 600


class TableError(Exception):
    """Why a table was not transformed, in quelmar-batch's words."""


def local_copy(url, folder, ending, timeout):
    """(the path of the table at url, whether it is a download of ours): a
    file:// URL's file itself, an http(s) one downloaded into folder. Other
    schemes, file URLs of other hosts and redirects to other schemes are
    refused (TableError)."""
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    if scheme == "file":
        if parts.netloc not in ("", "localhost"):
            raise TableError(f"{url}: a file on another host ({parts.netloc}) cannot be read")
        return urllib.request.url2pathname(parts.path), False
    if scheme not in ("http", "https"):
        raise TableError(f"{url}: only file, http and https URLs are read")
    target = os.path.join(folder, f"download-{uuid.uuid4().hex}{ending}")
    _download(url, target, timeout)
    return target, True


class _SameSchemesOnly(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, request, file, code, message, headers, new_url):
        if urllib.parse.urlsplit(new_url).scheme.lower() not in ("http", "https"):
            raise TableError(f"{request.full_url}: redirected to {new_url}, which is not read")
        return super().redirect_request(request, file, code, message, headers, new_url)


def _download(url, target, timeout):
    opener = urllib.request.build_opener(_SameSchemesOnly)
    deadline = time.monotonic() + DOWNLOAD_LIMIT_SECONDS
    try:
        with opener.open(url, timeout=timeout) as response, open(target, "wb") as out:
            while chunk := response.read(1 << 20):
                out.write(chunk)
                if time.monotonic() > deadline:
                    raise TableError(f"cannot read {url}: still arriving after "
                                     f"{DOWNLOAD_LIMIT_SECONDS} s")
    except TableError:
        _remove(target)
        raise
    except urllib.error.HTTPError as error:  # "HTTP Error 404: File not found"
        _remove(target)
        raise TableError(f"cannot read {url}: {error}") from None
    except (OSError, ValueError) as error:  # timeouts, refusals, unknown hosts
        _remove(target)
        reason = getattr(error, "reason", None) or error
        raise TableError(f"cannot read {url}: {reason}") from None


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def transform(source, result, format, options):
    """source transformed into result by quelmar-batch's own command line,
    run by the package's engine: the same bytes and the same messages
    (--u NAME ...). Returns the summary line; TableError on failure."""
    arguments = ["--no-progress", "--format", format, "--output-format", format]
    for key, value in options.items():
        if value is not None:
            arguments += [f"--{key}", str(value)]
    status, text = _engine().run_command_line([*arguments, source, "-o", result])
    if status != 0:
        raise TableError(text)
    return text


def table_name(params):
    """The name the sender gave the table, or its URL's file name without
    its ending."""
    name = params.get("name")
    if isinstance(name, str) and name.strip():
        return name.strip()
    path = urllib.parse.unquote(urllib.parse.urlsplit(str(params.get("url", ""))).path)
    stem = os.path.splitext(os.path.basename(path))[0]
    return stem or "table"


def result_message(mtype, result, name):
    """The message that hands the result to its sender: a table of its own
    (a fresh table-id), named after the table received."""
    return {"samp.mtype": mtype,
            "samp.params": {"url": pathlib.Path(os.path.abspath(result)).as_uri(),
                            "table-id": f"quelmar-{uuid.uuid4().hex}",
                            "name": f"{name} (UBVRcIc)"}}
