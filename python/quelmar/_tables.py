"""transform_table: quelmar-batch's columns added to a pandas DataFrame, an
astropy Table or QTable, or a dict of columns."""

import re
import warnings
from collections.abc import Mapping

import numpy as np

from . import _core
from ._result import COLUMN_NAMES, transform_columns
from ._values import INPUT_KEYS, as_single, hidden_by_mask, is_magnitude_unit, values_of

_TEXT_KINDS = "OUS"


def _kind_of(table):
    module = type(table).__module__
    if module.startswith("dask"):
        raise TypeError("table: a Dask DataFrame is transformed lazily, partition by partition, "
                        "with quelmar.dask.transform(ddf, ...)")
    if module.startswith("pandas") and hasattr(table, "columns") and hasattr(table, "iloc"):
        return "pandas"
    if module.startswith("astropy") and hasattr(table, "colnames"):
        return "astropy"
    if isinstance(table, Mapping):
        return "dict"
    convert = (" (convert it with .to_pandas(), or pass a dict of its columns)"
               if hasattr(table, "to_pandas") else "")
    raise TypeError(
        f"table: expected a pandas DataFrame, an astropy Table or a dict of columns, "
        f"got {module}.{type(table).__qualname__}{convert}"
    )


def _column_labels(table, kind):
    if kind == "pandas":
        return list(table.columns)
    if kind == "astropy":
        return list(table.colnames)
    return list(table.keys())


# The elements of a vector column the column rules see: SDSS's vectors hold
# u g r i z (as quelmar-batch reads FITS vector columns).
_NAMED_ELEMENTS = 5
_ELEMENT = re.compile(r"^(.*)\[(\d+)\]$")


def _seen_columns(table, labels, overrides):
    """The columns as the column rules see them, and where each comes from:
    a column as it is, or an element of a numeric vector column (an SDSS
    PSFMAG of shape (n, 5)) as "PSFMAG[0]" ... "PSFMAG[4]", and any other
    element an override names so, as quelmar-batch sees FITS columns."""
    seen, sources = [], []
    for label in labels:
        column = table[label]
        shape = np.shape(column)
        kind = getattr(getattr(column, "dtype", None), "kind", None)
        # (Two columns of one label are two columns, not a vector's elements.)
        if len(shape) != 2 or kind is None or kind not in "iuf":
            seen.append(str(label))
            sources.append((label, None))
            continue
        elements = list(range(min(shape[1], _NAMED_ELEMENTS)))
        for chosen in overrides:
            match = _ELEMENT.match(chosen or "")
            if match and match.group(1).lower() == str(label).lower():
                element = int(match.group(2))
                if _NAMED_ELEMENTS <= element < shape[1] and element not in elements:
                    elements.append(element)
        for element in elements:
            seen.append(f"{label}[{element}]")
            sources.append((label, element))
    return seen, sources


def _is_text(column):
    dtype = getattr(column, "dtype", None)
    if dtype is None:
        column = np.asarray(column)
        dtype = column.dtype
    return getattr(dtype, "kind", "") in _TEXT_KINDS or str(dtype) == "string"


def _warn_of_decimal_commas(label, cells, values):
    """A UserWarning naming a text column none of whose cells is a number
    but which holds numbers written with a decimal comma ("15,3"), which the
    window reads as no number: every star would be rejected without a word.
    The rule and the words are quelmar-batch's."""
    if not len(values) or not np.isnan(values).all():
        return
    example = next((cell for cell in cells
                    if isinstance(cell, str) and _core.is_decimal_comma_number(cell)), None)
    if example is not None:
        warnings.warn(_core.decimal_comma_note(repr(label), repr(example.strip(" \t"))),
                      UserWarning, stacklevel=5)


def _single_column(name, label, column, warn=False):
    """A column as float32 values: a text column read as the window reads a
    field (so results equal quelmar-batch's on the same file), numbers stored
    as singles."""
    if _is_text(column):
        column, mask = hidden_by_mask(column)
        if np.ma.isMaskedArray(column):  # MaskedColumn, numpy.ma: a masked cell is empty
            mask = np.ma.getmaskarray(column)
            column = np.ma.getdata(column)
        if hasattr(column, "to_numpy"):
            column = column.to_numpy(dtype=object, na_value=None)
        cells = np.array(column, dtype=object)
        if mask is not None:
            cells[np.broadcast_to(mask, cells.shape)] = None
        cells = cells.ravel().tolist()
        try:
            values = _core.parse_texts(cells)
        except TypeError as error:
            raise TypeError(f"{name} (column {label!r}): {error}") from None
        if warn:
            _warn_of_decimal_commas(label, cells, values)
        return values
    # A column's unit is refused in quelmar-batch's words, as the same
    # table's file is.
    unit = getattr(column, "unit", None)
    if unit is not None and type(column).__module__.startswith("astropy") and \
            not is_magnitude_unit(unit):
        raise _core.CatalogueError(
            _core.not_in_magnitudes(f"column {label}", INPUT_KEYS.index(name), str(unit)))
    try:
        return as_single(values_of(name, column)).reshape(-1)
    except TypeError as error:
        raise TypeError(f"{name} (column {label!r}): {error}") from None


def astropy_columns(result_names, arrays, status_name, status, masked):
    """The result columns as astropy columns: float32 in mag printed with
    three decimals (as the window shows them), masked where NaN when the
    input was masked; status as fixed-width text, which every astropy writer
    (FITS, ECSV, VOTable, CSV) stores and reads back as it is."""
    from astropy.table import Column, MaskedColumn

    columns = []
    for name, values in zip(result_names, arrays):
        shown = {"unit": _core.result_unit, "format": _core.result_display_format}
        if masked:
            columns.append(MaskedColumn(values, name=name, mask=np.isnan(values), **shown))
        else:
            columns.append(Column(values, name=name, **shown))
    width = max(len(message) for message in _core.status_messages)
    columns.append(Column(np.asarray(status, dtype=f"U{width}"), name=status_name))
    return columns


def _is_masked(table):
    from astropy.table import MaskedColumn

    return bool(getattr(table, "masked", False)) or any(
        isinstance(table[name], MaskedColumn) for name in table.colnames)


def _rows_of(table, kind, labels, chosen):
    """The number of rows; a dict of scalars is one row (its cells made arrays)."""
    if kind != "dict":
        return len(table), table
    first = np.asarray(table[labels[chosen[0]]])
    if first.ndim == 0:
        return 1, {label: np.reshape(np.asarray(value), (1,)) if np.ndim(value) == 0 else value
                   for label, value in table.items()}
    return len(first), table


def transform_table(table, *, u=None, g=None, r=None, i=None, du=None, dg=None, dr=None,
                    di=None, threads=None):
    """Adds quelmar-batch's nineteen result columns to a table.

    Parameters
    ----------
    table : pandas.DataFrame, astropy.table.Table or QTable, or dict of arrays
        One star per row.
    u, g, r, i, du, dg, dr, di : str, optional
        The column of each input. Columns not named are found by the rules
        of quelmar-batch (u, u', umag, psfMag_u, ... and du, err_u, e_umag,
        psfMagErr_u, ...); the uncertainties may be missing.
    threads : int, optional
        As for `quelmar.transform`.

    Returns
    -------
    A new table of the same kind: every input column, then U, B, V, Rc, Ic,
    U-B, B-V, V-Rc, Rc-Ic, dU ... dRc-Ic as float32 in mag (astropy columns
    carry unit "mag") and status, the window's message of each row. Text
    columns (as read from a CSV) are read as the window reads its fields.

    Raises
    ------
    TypeError
        Not a table, or a column that holds neither numbers nor text.
    ValueError
        No column for a magnitude, an ambiguous column, an unknown column
        name, or a column whose unit is no magnitude (CatalogueError, in
        quelmar-batch's words).

    A result column whose name the table already has is added with the
    suffix "_2" (or "_3", ...), as quelmar-batch adds it. `find_columns`
    says which columns are used; a UserWarning says so when no uncertainty
    column is found at all.
    """
    return _transform_table(table, [u, g, r, i, du, dg, dr, di], threads, warn=True)


def find_columns(table, *, u=None, g=None, r=None, i=None, du=None, dg=None, dr=None, di=None):
    """The columns `transform_table` reads from `table`, by the same rules
    and names: a dict from u, g, r, i, du, dg, dr, di to column names, None
    for an uncertainty the table does not have (an element of a vector
    column as "PSFMAG[0]"). Raises CatalogueError (a ValueError) as
    transform_table does."""
    overrides = [u, g, r, i, du, dg, dr, di]
    kind = _kind_of(table)
    labels = _column_labels(table, kind)
    _check_overrides(overrides)
    seen, _ = _seen_columns(table, labels, overrides)
    chosen = _chosen_columns(seen, overrides)
    return {key: (seen[index] if index >= 0 else None) for key, index in zip(INPUT_KEYS, chosen)}


def _check_overrides(overrides):
    for key, value in zip(INPUT_KEYS, overrides):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{key}: expected a column name (str), got {type(value).__name__}")


def _chosen_columns(labels, overrides):
    return _core.detect_columns([str(label) for label in labels], overrides)


def _transform_table(table, overrides, threads, warn):

    kind = _kind_of(table)
    labels = _column_labels(table, kind)
    _check_overrides(overrides)
    seen, sources = _seen_columns(table, labels, overrides)
    chosen = _chosen_columns(seen, overrides)

    new_names = _core.added_columns([str(label) for label in labels])

    rows, table = _rows_of(table, kind, labels, chosen)
    used = {key: (seen[index] if index >= 0 else None) for key, index in zip(INPUT_KEYS, chosen)}
    if warn and all(used[key] is None for key in INPUT_KEYS[4:]):
        warnings.warn(
            f"no uncertainty column was found beside {', '.join(repr(used[k]) for k in INPUT_KEYS[:4])}"
            f": the results have no uncertainties. Name the columns with du=, dg=, dr=, di= if "
            f"the table has them.", UserWarning, stacklevel=3)
    columns = []
    for key, index in zip(INPUT_KEYS, chosen):
        if index < 0:
            columns.append(None)
            continue
        source, element = sources[index]
        column = table[source] if element is None else table[source][:, element]
        label = seen[index]
        values = _single_column(key, label, column, warn)
        if values.shape != (rows,):
            raise ValueError(f"{key} (column {label!r}): {values.size} values for {rows} rows")
        columns.append(values)
    result = transform_columns(columns, (rows,), threads)
    arrays = [result[name] for name in COLUMN_NAMES]
    status = result["status"]

    result_names, status_name = new_names[:-1], new_names[-1]
    if kind == "pandas":
        out = table.copy()
        for name, values in zip(result_names, arrays):
            out[name] = values
        out[status_name] = status.astype(object)
        return out
    if kind == "astropy":
        out = table.copy()
        out.add_columns(astropy_columns(result_names, arrays, status_name, status,
                                        masked=_is_masked(table)))
        return out
    out = dict(table)
    out.update(zip(result_names, arrays))
    out[status_name] = status
    return out
