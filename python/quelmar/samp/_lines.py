"""What quelmar-samp prints: one line a table (and for the hub's comings
and goings) on standard output, and, on a terminal, one progress line
below them, redrawn in place while a table has taken longer than a second
(its download, its transform, the wait for its receiver)."""

import os
import shutil
import sys
import threading
import time

# A table shows in the progress line once it has taken this long.
SHOWN_AFTER_SECONDS = 1.0
REDRAW_SECONDS = 0.5


class Lines:
    def __init__(self):
        self._lock = threading.Lock()
        self._tables = []  # objects with .started (monotonic) and .progress_text()
        self._shown = False
        self._terminal = _is_terminal()
        self._ended = threading.Event()
        if self._terminal:
            threading.Thread(target=self._redraw, name="quelmar-samp progress",
                             daemon=True).start()

    def say(self, line):
        with self._lock:
            self._clear()
            try:
                print(f"quelmar-samp: {line}", flush=True)
            except (OSError, ValueError):  # nobody reads the lines any more: go on
                self._lost()

    def working(self, table):
        with self._lock:
            self._tables.append(table)

    def done(self, table):
        with self._lock:
            if table in self._tables:
                self._tables.remove(table)

    def end(self):
        self._ended.set()
        with self._lock:
            self._clear()

    def _clear(self):
        if self._shown:
            self._shown = False
            try:
                sys.stdout.write("\r\033[K")
                sys.stdout.flush()
            except (OSError, ValueError):
                self._lost()

    def _lost(self):
        """Standard output gone (a closed pipe, a terminal window closed:
        EPIPE, EIO): the lines go nowhere from now on."""
        sys.stdout = open(os.devnull, "w")
        self._terminal = False

    def _redraw(self):
        while not self._ended.wait(REDRAW_SECONDS):
            with self._lock:
                now = time.monotonic()
                texts = [table.progress_text() for table in self._tables
                         if now - table.started >= SHOWN_AFTER_SECONDS]
                if not texts or not self._terminal:
                    self._clear()
                    continue
                width = shutil.get_terminal_size().columns
                text = "quelmar-samp: " + "; ".join(texts)
                try:
                    sys.stdout.write("\r" + text[:max(width - 1, 20)] + "\033[K")
                    sys.stdout.flush()
                    self._shown = True
                except (OSError, ValueError):
                    self._lost()


def _is_terminal():
    try:
        return sys.stdout.isatty()
    except (AttributeError, ValueError):
        return False


def size_text(count):
    """A count of bytes in a few figures: "830 bytes", "12.4 MB"."""
    if count < 1000:
        return f"{count} bytes"
    for unit in ("kB", "MB", "GB"):
        count /= 1000
        if count < 1000 or unit == "GB":
            return f"{count:.1f} {unit}"
