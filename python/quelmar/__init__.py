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

import numpy as np

from . import _core
from ._files import Summary, transform_file
from ._result import COLUMN_NAMES, RESULT_NAMES, STATUS_MESSAGES, Result, format_texts, transform_columns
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
        U, B, V, Rc, Ic, U-B, B-V, V-Rc, Rc-Ic and dU ... dRc-Ic as float32
        arrays in mag of the broadcast shape (float32 scalars for scalar
        inputs), and `status` (the window's message).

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
        the eighteen results' keys (U ... Rc-Ic, dU ... dRc-Ic, as a
        Result's) to the texts the window shows ("15.750"; " " for an uncertainty not available), or
        each to None after an error.
    """
    texts = [_text(name, value) for name, value in zip(INPUT_KEYS, (u, g, r, i, du, dg, dr, di))]
    message, results = _core.transform_texts(texts)
    if results is None:
        return message, dict.fromkeys(COLUMN_NAMES)
    return message, dict(zip(COLUMN_NAMES, results))


def __dir__():
    return sorted(__all__ + ["dask"])


def __getattr__(name):
    # quelmar.dask is imported on first use: dask is large and optional.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'quelmar' has no attribute {name!r}")
