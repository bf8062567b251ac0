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
    find_columns     -- which columns of a table transform_table reads
    format_texts     -- the window's "%.3f" texts of result values
    transform_file   -- quelmar-batch's engine on a catalogue file, in this process
    quelmar.dask.transform -- the same over a Dask DataFrame
    quelmar.dask.transform_files -- whole catalogue files on a Dask cluster

A subnormal single-precision value (below 1.2e-38) is a number like any
other, in every front end (the window, quelmar-batch's text, VOTable and
FITS readers, and this package): as a magnitude it is rejected only by the
rule that applies to every value (strictly between 0 and 30 mag).
"""

import os
from collections.abc import Mapping

import numpy as np

from . import _core
from ._files import Summary, transform_file
from ._tables import find_columns, transform_table
from ._values import INPUT_KEYS, as_single, broadcast, values_of

__all__ = ["Result", "transform", "transform_texts", "transform_table", "find_columns",
           "format_texts", "transform_file", "Summary",
           "CatalogueError", "ColumnError", "RESULT_NAMES", "COLUMN_NAMES", "STATUS_MESSAGES", "__version__"]
__version__ = _core.version

#: Raised (a ValueError) by the catalogue code, with quelmar-batch's own
#: message: a table's columns cannot be found (no column for a magnitude,
#: two that could be one, a named column that is not there), or a file
#: cannot be read or written.
CatalogueError = _core.CatalogueError
#: The same class under its earlier name.
ColumnError = CatalogueError

#: The eighteen results: U B V Rc Ic UB BV VRc RcIc, then dU ... dRcIc.
RESULT_NAMES = tuple(_core.result_keys)
#: The same as quelmar-batch names its columns: U ... Rc-Ic, dU ... dRc-Ic.
COLUMN_NAMES = tuple(_core.result_columns)
#: The messages of the window: "Completed", "Error with u'", ... "Error with i'".
STATUS_MESSAGES = tuple(_core.status_messages)

# Fewer rows than this take one thread: the core's own threshold.
_PARALLEL_FROM_ROWS = _core.rows_per_thread_at_least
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

    __slots__ = ("_arrays", "_codes", "_status", "_index")
    _KEYS = RESULT_NAMES + ("status",)

    def __init__(self, arrays, codes, index=None):
        object.__setattr__(self, "_arrays", arrays)
        object.__setattr__(self, "_codes", codes)
        object.__setattr__(self, "_status", None)
        object.__setattr__(self, "_index", index)

    def __reduce__(self):
        # Pickled (multiprocessing, dask.delayed, joblib) and copied by its
        # arrays, codes and index.
        return (Result, (self._arrays, self._codes, self._index))

    def __copy__(self):
        return Result(dict(self._arrays), self._codes, self._index)

    def __deepcopy__(self, memo):
        import copy

        return Result(copy.deepcopy(self._arrays, memo), self._codes.copy(),
                      copy.deepcopy(self._index, memo))

    @property
    def status(self):
        """The window's message of each star: an array of str objects (a str
        for a call on scalars)."""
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
        # Only the results: a private name asked for before __init__ has run
        # (as unpickling asks) must not recurse through self._arrays.
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._arrays[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return list(self._KEYS) + ["status_code", "texts", "to_pandas", "to_table", "keys",
                                   "items", "values", "get"]

    def texts(self):
        """The window's texts of the results: a dict from U ... dRcIc to
        arrays of str ("15.750"; "" where a value is NaN), and status."""
        shape = self._codes.shape
        out = {key: format_texts(self._arrays[key]).reshape(shape) for key in RESULT_NAMES}
        out["status"] = self.status
        return out

    def _columns(self):
        """(name, values) in quelmar-batch's column order and names."""
        flat = [(name, np.ravel(self._arrays[key])) for key, name in zip(RESULT_NAMES, COLUMN_NAMES)]
        return flat + [(_core.status_column, np.ravel(self.status))]

    def to_pandas(self, index=None):
        """A pandas DataFrame of the results, one row per star, with
        quelmar-batch's column names (U ... Rc-Ic, dU ... dRc-Ic, status).
        index: the frame's index; by default the index of the pandas Series
        the magnitudes came in (aligned), else 0 ... n-1."""
        import pandas as pd

        if index is None:
            index = self._index
        return pd.DataFrame(dict(self._columns()), index=index)

    def to_table(self):
        """An astropy Table of the results, as transform_table adds them:
        float32 columns in mag printed with three decimals, and status as
        text that FITS, ECSV, VOTable and CSV writers keep."""
        from astropy.table import Table

        from ._tables import astropy_columns

        return Table(astropy_columns(COLUMN_NAMES, [np.ravel(self._arrays[k]) for k in RESULT_NAMES],
                                     _core.status_column, np.ravel(self.status), masked=False))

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


def transform_columns(columns, shape, threads=None, index=None):
    """The core call on eight float32 columns of one flat length (or None)."""
    rows = int(np.prod(shape, dtype=np.int64))
    results, status = _core.transform_columns(columns, rows, _thread_count(threads, rows))
    arrays = {name: results[k].reshape(shape) for k, name in enumerate(RESULT_NAMES)}
    return Result(arrays, status.reshape(shape), index)


def format_texts(values):
    """The window's texts of values: "%.3f" of each value stored as a
    single-precision float ("14.895"), "" for NaN (a result not available).

    values: array_like of real numbers (a Result's array, a table column).
    Returns an array of str objects of the same shape, as quelmar-batch
    writes the cells and the window shows them.
    """
    array = as_single(values_of("values", values))
    return _core.format_texts(array.reshape(-1)).reshape(array.shape)


def _aligned(arguments):
    """Pandas Series among the arguments aligned on their index, as pandas
    aligns them (the union of the labels; a label a Series lacks is not
    given); returns the arguments and the index (None without a Series)."""
    series = [value for value in arguments.values()
              if type(value).__module__.startswith("pandas") and hasattr(value, "index")
              and getattr(value, "ndim", 0) == 1]
    if not series:
        return arguments, None
    index = series[0].index
    if all(s.index.equals(index) for s in series[1:]):
        return arguments, index
    for s in series[1:]:
        index = index.union(s.index)
    aligned = {}
    for name, value in arguments.items():
        if any(value is s for s in series):
            if not value.index.is_unique:
                raise ValueError(f"{name}: a Series with repeated index labels cannot be aligned "
                                 f"with the others; pass arrays (s.to_numpy()) to pair by position")
            value = value.reindex(index)
        aligned[name] = value
    return aligned, index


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
    stores a typed number. pandas Series are aligned on their index (as
    pandas aligns them), and Result.to_pandas() keeps it. Quantities and
    astropy columns with a unit are taken in mag (mmag converted, ABmag
    read as its magnitudes); any other unit is a ValueError.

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
    arguments = {name: value for name, value in zip(INPUT_KEYS, (u, g, r, i, du, dg, dr, di))
                 if value is not None}
    arguments, index = _aligned(arguments)
    given = [(name, values_of(name, value)) for name, value in arguments.items()]
    shape = broadcast(given)
    columns = dict((name, as_single(np.broadcast_to(array, shape)).reshape(-1))
                   for name, array in given)
    if index is not None and shape != (len(index),):
        index = None  # broadcast to another shape: no row labels to keep
    return transform_columns([columns.get(name) for name in INPUT_KEYS], shape, threads, index)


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


def __dir__():
    return sorted(__all__ + ["dask"])


def __getattr__(name):
    # quelmar.dask is imported on first use: dask is large and optional.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'quelmar' has no attribute {name!r}")
