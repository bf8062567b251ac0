"""An http(s) table downloaded into a file within a deadline however
slowly its bytes come (its sockets shut at the deadline, or when its
table is called off), each wait for more bounded, redirects only to http
and https."""

import http.client
import os
import socket
import threading
import urllib.error
import urllib.parse
import urllib.request

from ._errors import Stopped, TableError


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


def download(url, target, timeout, limit, watch, progress):
    """url's bytes written into target within limit seconds, waiting at
    most timeout for each answer or read, progress(bytes) called as they
    come. TableError (target removed) naming why it failed; Stopped when
    watch is called off."""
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
        remove_file(target)
        raise
    except urllib.error.HTTPError as error:  # "HTTP Error 404: File not found"
        remove_file(target)
        raise TableError(f"cannot read {url}: {error}") from None
    except (OSError, ValueError, http.client.HTTPException) as error:
        remove_file(target)
        if not (watch.expired or watch.stopped):  # timeouts, refusals, unknown hosts
            reason = getattr(error, "reason", None) or error
            raise TableError(f"cannot read {url}: {reason}") from None
    finally:
        timer.cancel()
    remove_file(target)
    if watch.stopped:
        raise Stopped()
    raise TableError(f"cannot read {url}: still arriving after {limit:g} s "
                     f"({received} bytes so far)")


def remove_file(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass

