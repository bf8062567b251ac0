"""Result columns as astropy columns, as transform_table adds them and
Result.to_table gives them: beside both, so that neither module imports
the other."""

import numpy as np

from . import _core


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
