"""Exact transformation of SDSS u'g'r'i' magnitudes to Johnson-Cousins
UBVRcIc magnitudes and colours (Zuzov et al. 2002, AJ 123, 2121), the very
arithmetic of the Quelmar window and of quelmar-batch.

Every value is stored as a single-precision float, each formula evaluated in
double precision and rounded to single precision when stored, so that the
results are bit for bit those of the window and of quelmar-batch.

Functions:
    transform        -- magnitudes and uncertainties (array-likes) to results
    transform_texts  -- the window's Transform on eight texts
    transform_table  -- a pandas DataFrame, astropy Table or dict of columns
    quelmar.dask.transform -- the same over a Dask DataFrame
"""

import os
from collections.abc import Mapping

import numpy as np

from . import _core
from ._tables import transform_table
from ._values import INPUT_KEYS, as_single, broadcast, values_of

__all__ = ["Result", "transform", "transform_texts", "transform_table", "RESULT_NAMES",
           "COLUMN_NAMES", "STATUS_MESSAGES", "__version__"]
__version__ = _core.version

#: The eighteen results: U B V Rc Ic UB BV VRc RcIc, then dU ... dRcIc.
RESULT_NAMES = tuple(_core.result_keys)
#: The same as quelmar-batch names its columns: U ... Rc-Ic, dU ... dRc-Ic.
COLUMN_NAMES = tuple(_core.result_columns)
#: The messages of the window: "Completed", "Error with u'", ... "Error with i'".
STATUS_MESSAGES = tuple(_core.status_messages)

_PARALLEL_FROM_ROWS = 1 << 15
# The messages as Python strings: a status array holds references to these.
_STATUS_OBJECTS = np.array(STATUS_MESSAGES, dtype=object)


class Result(Mapping):
    """The results of `transform`: eighteen float32 arrays and `status`.

    Attributes (and mapping keys) U, B, V, Rc, Ic, UB, BV, VRc, RcIc, dU,
    dB, dV, dRc, dIc, dUB, dBV, dVRc, dRcIc, each in mag with the broadcast
    shape of the inputs; NaN for a rejected star and for an uncertainty that
    the given ones do not allow. `status` holds the window's message of each
    star: "Completed" or "Error with u'" (g', r', i') for the first unusable
    magnitude.
    """

    __slots__ = ("_arrays", "_codes", "_status")
    _KEYS = RESULT_NAMES + ("status",)

    def __init__(self, arrays, codes):
        object.__setattr__(self, "_arrays", arrays)
        object.__setattr__(self, "_codes", codes)
        object.__setattr__(self, "_status", None)

    @property
    def status(self):
        """The window's message of each star (an array of str objects)."""
        if self._status is None:
            object.__setattr__(self, "_status", _STATUS_OBJECTS[self._codes])
        return self._status

    @property
    def status_code(self):
        """The status as uint8: 0 completed, 1 to 4 rejected for u', g', r', i'
        (STATUS_MESSAGES[code] is its message); cheaper than `status`."""
        return self._codes

    def __getitem__(self, key):
        if key == "status":
            return self.status
        return self._arrays[key]

    def __iter__(self):
        return iter(self._KEYS)

    def __len__(self):
        return len(self._KEYS)

    def __getattr__(self, name):
        try:
            return self._arrays[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return list(self._KEYS) + ["status_code", "keys", "items", "values", "get"]

    def __repr__(self):
        shape = self._codes.shape
        done = int(np.count_nonzero(self._codes == 0))
        return f"<quelmar.Result shape={shape} completed={done}/{self._codes.size}>"


def _thread_count(threads, rows):
    if threads is None:
        try:
            threads = len(os.sched_getaffinity(0))
        except AttributeError:  # not on Linux
            threads = os.cpu_count() or 1
    if not isinstance(threads, (int, np.integer)) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"threads: expected a whole number of at least 1, got {threads!r}")
    return int(threads) if rows >= _PARALLEL_FROM_ROWS else 1


def transform_columns(columns, shape, threads=None):
    """The core call on eight float32 columns of one flat length (or None)."""
    rows = int(np.prod(shape, dtype=np.int64))
    results, status = _core.transform_columns(columns, rows, _thread_count(threads, rows))
    arrays = {name: results[k].reshape(shape) for k, name in enumerate(RESULT_NAMES)}
    return Result(arrays, status.reshape(shape))


def transform(u, g, r, i, du=None, dg=None, dr=None, di=None, *, threads=None):
    """Transforms SDSS magnitudes to Johnson-Cousins magnitudes and colours.

    Parameters
    ----------
    u, g, r, i : array_like of real numbers, mag
        The u', g', r', i' magnitudes. A star is transformed only when all
        four lie strictly between 0 and 30 mag; NaN counts as not given.
    du, dg, dr, di : array_like of real numbers, mag, optional
        Their uncertainties. One strictly between 0 and 1 mag is used; any
        other value, NaN or a missing argument means "not given".
    threads : int, optional
        Threads for large inputs (default: every core available). Results
        do not depend on it.

    Every argument is broadcast against the others, and each value is first
    stored as a single-precision float (rounded to nearest), as the window
    stores a typed number.

    Returns
    -------
    Result
        U, B, V, Rc, Ic, UB, BV, VRc, RcIc and dU ... dRcIc as float32 arrays
        in mag of the broadcast shape, and `status` (the window's message).

    Raises
    ------
    TypeError
        An argument is not real numbers (text, complex, dates ...).
    ValueError
        The shapes do not broadcast, or a quantity is not in mag.
    """
    given = [(name, values_of(name, value))
             for name, value in zip(INPUT_KEYS, (u, g, r, i, du, dg, dr, di)) if value is not None]
    shape = broadcast(given)
    columns = dict((name, as_single(np.broadcast_to(array, shape)).reshape(-1))
                   for name, array in given)
    return transform_columns([columns.get(name) for name in INPUT_KEYS], shape, threads)


def _text(name, value):
    if value is None:
        return ""
    if not isinstance(value, str):
        raise TypeError(f"{name}: expected the text of a field (str), got {type(value).__name__}")
    return value


def transform_texts(u, g, r, i, du="", dg="", dr="", di=""):
    """The window's Transform on the texts of its eight input fields.

    Each text is read as the window reads a field: its first 255 characters,
    a number in "%f" syntax with "." as the decimal point, whatever follows
    ignored (but a decimal comma, "15,3", is no number).

    Returns
    -------
    (message, texts)
        message is "Completed" or "Error with u'" (g', r', i'); texts maps
        the eighteen result names (U ... RcIc, dU ... dRcIc) to the texts the
        window shows ("15.750"; " " for an uncertainty not available), or
        each to None after an error.
    """
    texts = [_text(name, value) for name, value in zip(INPUT_KEYS, (u, g, r, i, du, dg, dr, di))]
    message, results = _core.transform_texts(texts)
    if results is None:
        return message, dict.fromkeys(RESULT_NAMES)
    return message, dict(zip(RESULT_NAMES, results))


def __getattr__(name):
    # quelmar.dask is imported on first use: dask is large and optional.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'quelmar' has no attribute {name!r}")
