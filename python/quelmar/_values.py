"""Turning what users pass (scalars, lists, numpy arrays, pandas Series,
astropy columns and quantities) into the float32 columns the core reads."""

import numpy as np

from . import _core

INPUT_KEYS = tuple(_core.input_keys)


def values_of(name, value):
    """The values of argument `name` as a float64 or float32 numpy array.

    Masked and missing entries become NaN (not given); astropy quantities
    are taken in mag. Raises TypeError for anything that is not real numbers.
    """
    if hasattr(value, "unit") and hasattr(value, "to_value") and value.unit is not None:
        value = value.to_value("mag")  # a UnitConversionError (a ValueError) if not mag
    if hasattr(value, "to_numpy") and hasattr(value, "dtype"):  # pandas
        # Plain and nullable numbers (Int64, Float64 ...), pd.NA as NaN.
        numeric = value.dtype.kind in "iuf" or str(value.dtype).startswith(("Int", "UInt", "Float"))
        value = value.to_numpy(dtype="float64", na_value=np.nan) if numeric else value.to_numpy()
    if isinstance(value, np.ma.MaskedArray):
        if value.dtype.kind not in "iuf":
            raise TypeError(f"{name}: expected real numbers, got dtype {value.dtype}")
        value = value.astype(np.float64).filled(np.nan)
    array = np.asarray(value)
    kind = array.dtype.kind
    if kind in "iu":
        return array.astype(np.float64)
    if kind == "f":
        return array
    if kind == "O":
        try:
            return np.array(
                [np.nan if cell is None else cell for cell in array.ravel()], dtype=np.float64
            ).reshape(array.shape)
        except (TypeError, ValueError):
            pass
    raise TypeError(f"{name}: expected real numbers, got dtype {array.dtype}")


def as_single(array):
    """Each value stored as a single-precision float, rounded to nearest (too
    large values become +-inf, as the window stores 1e39)."""
    with np.errstate(over="ignore", invalid="ignore"):
        return np.ascontiguousarray(array, dtype=np.float32)


def broadcast(named):
    """Broadcasts the given (name, array) pairs together; ValueError naming
    the first argument whose shape does not fit the ones before it."""
    shape = ()
    for name, array in named:
        try:
            shape = np.broadcast_shapes(shape, array.shape)
        except ValueError:
            raise ValueError(
                f"{name}: shape {array.shape} does not broadcast with {shape} "
                f"(the shape of the arguments before it)"
            ) from None
    return shape
