"""Turning what users pass (scalars, lists, numpy arrays, pandas Series,
astropy columns and quantities) into the float32 columns the core reads."""

import numpy as np

from . import _core

INPUT_KEYS = tuple(_core.input_keys)


def is_magnitude_unit(unit):
    """Whether magnitudes are read in an astropy unit: none, mag, mmag, and
    logarithmic magnitudes (ABmag, STmag), which count in mag; not dex,
    equivalent to -2.5 mag (it counts the other way), nor anything else."""
    from astropy import units

    unit = units.Unit(unit)
    if unit == units.dimensionless_unscaled:
        return True
    magnitude = getattr(unit, "function_unit", unit)  # ABmag counts in mag
    return magnitude.is_equivalent(units.mag) and magnitude.to(units.mag) > 0


def _in_mag(name, value):
    """An astropy Quantity, Column or MaskedColumn with a unit, as numbers in
    mag: other magnitude units converted (mmag), logarithmic magnitudes
    (ABmag, STmag) taken as their magnitude numbers; any other unit refused
    with a ValueError naming the argument."""
    from astropy import units

    unit = units.Unit(value.unit)
    if isinstance(value, np.ma.MaskedArray):  # MaskedColumn: the mask as NaN
        numbers = np.ma.asarray(value, dtype=np.float64).filled(np.nan)
    else:
        numbers = np.asarray(getattr(value, "value", value), dtype=np.float64)
    if unit == units.dimensionless_unscaled:
        return numbers
    if not is_magnitude_unit(unit):
        raise ValueError(f"{name}: a quantity in {unit} is not a magnitude; give it in mag "
                         f"(or mmag, ABmag ...)")
    magnitude = getattr(unit, "function_unit", unit)
    per_mag = units.mag.to(magnitude)  # 1000 for mmag: a division, exact where it can be
    return numbers if per_mag == 1 else numbers / per_mag


def hidden_by_mask(value):
    """(values, mask): the values under an astropy Masked array or Masked
    Quantity (a QTable's masked column) and its mask, which numpy's own
    masked arrays do not see; (value, None) for anything else."""
    if type(value).__module__.startswith("astropy") and hasattr(value, "unmasked") and hasattr(
            value, "mask"):
        return value.unmasked, np.asarray(value.mask, dtype=bool)
    return value, None


def values_of(name, value):
    """The values of argument `name` as a float64 or float32 numpy array.

    Masked and missing entries become NaN (not given): numpy's masked
    arrays, astropy's MaskedColumn, Masked arrays and Masked Quantities
    alike; astropy quantities and columns with a unit are taken in mag
    (mmag converted; a unit that is no magnitude is a ValueError). Raises
    TypeError for anything that is not real numbers.
    """
    value, mask = hidden_by_mask(value)
    if mask is not None:
        numbers = np.array(values_of(name, value), dtype=np.float64)
        numbers[np.broadcast_to(mask, numbers.shape)] = np.nan
        return numbers
    if getattr(value, "unit", None) is not None and type(value).__module__.startswith("astropy"):
        value = _in_mag(name, value)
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
