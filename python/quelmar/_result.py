"""The results of a transformation as a table of stars (Result), and the
core's threaded call on eight float32 columns that makes one: used by the
package's face (transform) and by the tables' layer (transform_table)."""

import html

import numpy as np

from . import _core
from ._values import as_single, values_of

#: The eighteen results as attributes name them: U B V Rc Ic UB BV VRc
#: RcIc, then dU ... dRcIc.
RESULT_NAMES = tuple(_core.result_keys)
#: The same as quelmar-batch names its columns, and as every key names
#: them (a Result's, texts(), transform_texts, to_pandas): U ... Rc-Ic,
#: dU ... dRc-Ic.
COLUMN_NAMES = tuple(_core.result_columns)
#: The messages of the window: "Completed", "Error with u'", ... "Error with i'".
STATUS_MESSAGES = tuple(_core.status_messages)

# A key (quelmar-batch's column name) to its attribute's name: result["B-V"]
# is result.BV.
_ATTRIBUTE_OF_KEY = dict(zip(COLUMN_NAMES, RESULT_NAMES))
_KEY_OF_ATTRIBUTE = dict(zip(RESULT_NAMES, COLUMN_NAMES))
# The rows a notebook shows of a larger Result: the first and last five.
_SHOWN_ROWS = 5

# Fewer rows than this take one thread: the core's own threshold.
_PARALLEL_FROM_ROWS = _core.rows_per_thread_at_least
# The messages as Python strings: a status array holds references to these.
_STATUS_OBJECTS = np.array(STATUS_MESSAGES, dtype=object)


class Result:
    """The results of `transform`, a table of stars: eighteen float32 arrays
    and `status`.

    Keys U, B, V, Rc, Ic, U-B, B-V, V-Rc, Rc-Ic, dU ... dRc-Ic (quelmar-batch's
    column names) and status; attributes the same names without the "-"
    (result.BV is result["B-V"]). Each result is in mag with the broadcast
    shape of the inputs (a numpy float32 scalar for scalar inputs); NaN for
    a rejected star and for an uncertainty that the given ones do not allow.
    `status` holds the window's message of each star: "Completed" or "Error
    with u'" (g', r', i') for the first unusable magnitude. As pandas'
    tables do: len() is the number of stars, iterating gives the keys,
    result["B-V"] a column, and an int, a slice or a boolean mask the Result
    of those stars; `shape` and `completed` (a boolean mask) as numpy's
    arrays have them; np.asarray(result) is a structured array with a field
    a key. In a notebook it shows as a table of its first and last stars.
    """

    __slots__ = ("_arrays", "_codes", "_status", "_index")
    _KEYS = COLUMN_NAMES + ("status",)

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
        (STATUS_MESSAGES[code] is its message); cheaper than `status`. A
        numpy.uint8 for a Result of one star (0-d)."""
        return self._codes[()] if self._codes.ndim == 0 else self._codes

    def _values(self, attribute):
        """A result's array, or its scalar for a Result of one star (0-d)."""
        values = self._arrays[attribute]
        return values[()] if self._codes.ndim == 0 else values

    def __getitem__(self, key):
        if isinstance(key, str):
            if key == "status":
                return self.status
            if key in _ATTRIBUTE_OF_KEY:
                return self._values(_ATTRIBUTE_OF_KEY[key])
            hint = f" (the key of result.{key} is {_KEY_OF_ATTRIBUTE[key]!r})" \
                if key in _KEY_OF_ATTRIBUTE else ""
            raise KeyError(f"{key!r}: a Result's keys are {', '.join(self._KEYS)}{hint}")
        # Stars: an int, a slice, a boolean mask or indices, as numpy takes them.
        codes = self._codes[key]
        index = self._index
        if index is not None and self._codes.ndim == 1:
            index = index[np.arange(len(self._codes))[key]]
        else:
            index = None
        if np.ndim(codes) == 0:
            codes = np.asarray(codes).reshape(())
        arrays = {name: np.asarray(values[key]).reshape(codes.shape)
                  for name, values in self._arrays.items()}
        return Result(arrays, codes, index)

    def __iter__(self):
        return iter(self._KEYS)

    def __len__(self):
        """The number of stars along the first axis (0-d: no len, as numpy)."""
        if self._codes.ndim == 0:
            raise TypeError("len() of a Result of one star (0-d)")
        return len(self._codes)

    def __contains__(self, key):
        return key in self._KEYS

    def keys(self):
        """U ... dRc-Ic and status, quelmar-batch's column names."""
        return list(self._KEYS)

    def values(self):
        return [self[key] for key in self._KEYS]

    def items(self):
        return [(key, self[key]) for key in self._KEYS]

    def get(self, key, default=None):
        return self[key] if key in self else default

    @property
    def shape(self):
        """The broadcast shape of the inputs: one star each."""
        return self._codes.shape

    @property
    def completed(self):
        """Whether each star was transformed (a boolean array of `shape`; a
        numpy.bool_ for a Result of one star)."""
        return self._codes[()] == 0 if self._codes.ndim == 0 else self._codes == 0

    def __eq__(self, other):
        """Whether other holds the same stars: the same status and every result
        the same bits (NaN where it is NaN)."""
        if not isinstance(other, Result):
            return NotImplemented
        return (self.shape == other.shape and np.array_equal(self._codes, other._codes) and all(
            np.array_equal(self._arrays[k].view(np.uint32), other._arrays[k].view(np.uint32))
            for k in RESULT_NAMES))

    __hash__ = None

    def __getattr__(self, name):
        # Only the results: a private name asked for before __init__ has run
        # (as unpickling asks) must not recurse through self._arrays.
        if name.startswith("_"):
            raise AttributeError(name)
        if name not in self._arrays:
            raise AttributeError(name)
        return self._values(name)

    def __array__(self, dtype=None, copy=None):
        """The stars as a structured array of `shape`: a float32 field a
        result and status as text, each named by its key."""
        if dtype is not None:
            raise TypeError("a Result is a table: np.asarray(result) gives a structured array "
                            "(no dtype); take a column for numbers, result[\"B-V\"]")
        if copy is False:
            raise ValueError("a Result's table is always made anew: np.asarray(result), not "
                             "np.asarray(result, copy=False)")
        width = max(len(message) for message in STATUS_MESSAGES)
        table = np.empty(self.shape, dtype=[(name, np.float32) for name in COLUMN_NAMES]
                         + [("status", f"U{width}")])
        for key, name in zip(RESULT_NAMES, COLUMN_NAMES):
            table[name] = self._arrays[key]
        table["status"] = np.asarray(STATUS_MESSAGES)[self._codes]
        return table

    def __dir__(self):
        return list(RESULT_NAMES) + ["status", "status_code", "texts", "to_pandas", "to_table", "keys",
                                   "items", "values", "get", "shape", "completed", "plot"]

    def texts(self):
        """The window's texts of the results: a dict from the keys U ...
        dRc-Ic to arrays of str ("15.750"; "" where a value is NaN), and
        status; str for a Result of one star (0-d)."""
        out = {name: format_texts(self._arrays[key]) for key, name in zip(RESULT_NAMES, COLUMN_NAMES)}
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

    def plot(self, ax=None):
        """A density picture of the completed stars, as quelmar-batch --plot
        draws it: V against B-V (bright at the top) and U-B against B-V (U-B
        increasing downward), each bin coloured by its count of stars on a
        log scale, from the engine's counts of the "%.3f" texts'
        thousandths. The axes run over the 0.1 to 99.9 percentiles; the
        stars outside them are counted in each panel's title.

        ax: two matplotlib Axes to draw on (e.g. plt.subplots(1, 2)[1]); by
        default a new Figure. Returns the Figure (shown in a notebook).
        Needs matplotlib."""
        from ._plot import plot_stars

        n = self._codes.size
        done = int(np.count_nonzero(self._codes == 0))
        title = f"{n:,} star{'s' if n != 1 else ''}, {done:,} completed, {n - done:,} rejected"
        return plot_stars(self._arrays["BV"], self._arrays["V"], self._arrays["UB"], self._codes,
                          title, ax)

    def _repr_html_(self):
        """A notebook's view: the counts, then the first and last five stars
        with the window's texts under quelmar-batch's column names. Only the
        rows shown are formatted, whatever the Result's size."""
        n = self._codes.size
        done = int(np.count_nonzero(self._codes == 0))
        edge = _SHOWN_ROWS
        shown = np.arange(n) if n <= 2 * edge else np.r_[0:edge, n - edge:n]
        texts = {name: format_texts(self._arrays[key].flat[shown])
                 for key, name in zip(RESULT_NAMES, COLUMN_NAMES)}
        status = _STATUS_OBJECTS[self._codes.flat[shown]]
        names = list(COLUMN_NAMES) + ["status"]
        head = "".join(f"<th>{html.escape(name)}</th>" for name in names)
        body = []
        for k, row in enumerate(shown):
            if n > 2 * edge and k == edge:
                body.append(f"<tr><td>&hellip;</td>{'<td></td>' * len(names)}</tr>")
            cells = [texts[name][k] for name in COLUMN_NAMES] + [status[k]]
            body.append(f"<tr><th>{row}</th>" +
                        "".join(f"<td>{html.escape(str(cell))}</td>" for cell in cells) + "</tr>")
        return (f"<div><p>quelmar.Result: {n} star{'s' if n != 1 else ''} (shape "
                f"{self.shape}), {done} completed, {n - done} rejected</p>"
                f"<table><thead><tr><th></th>{head}</tr></thead><tbody>{''.join(body)}"
                f"</tbody></table></div>")

    def __repr__(self):
        shape = self._codes.shape
        done = int(np.count_nonzero(self._codes == 0))
        return f"<quelmar.Result shape={shape} completed={done}/{self._codes.size}>"


def _thread_count(threads, rows):
    if threads is None:
        threads = _core.cores_available()  # quelmar-batch's own "every core"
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
    writes the cells and the window shows them; a str for a scalar.
    """
    numbers = values_of("values", values)
    texts = _core.format_texts(as_single(numbers).reshape(-1)).reshape(numbers.shape)
    return texts[()] if texts.ndim == 0 else texts
