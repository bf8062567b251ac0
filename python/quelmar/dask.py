"""quelmar over Dask DataFrames: the transformation of each partition, run
wherever Dask runs it (threads, a LocalCluster, a cluster of machines)."""

from ._tables import transform_table as _transform_table
from ._values import INPUT_KEYS


def _transform_partition(partition, columns):
    # One thread per partition: Dask already runs partitions side by side.
    return _transform_table(partition, threads=1, **columns)


def transform(ddf, **columns):
    """A lazy Dask DataFrame: `ddf` with quelmar-batch's nineteen columns.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
    **columns : str
        u=, g=, r=, i=, du=, dg=, dr=, di= name columns, as for
        `quelmar.transform_table`; the rest are found by quelmar-batch's rules.

    The result columns are float32 in mag (U ... Rc-Ic, dU ... dRc-Ic) and
    status (object). Workers need the quelmar package importable.
    """
    unknown = sorted(set(columns) - set(INPUT_KEYS))
    if unknown:
        raise TypeError(f"unknown column keyword(s) {', '.join(unknown)}; "
                        f"expected some of {', '.join(INPUT_KEYS)}")
    meta = _transform_table(ddf._meta, threads=1, **columns)
    return ddf.map_partitions(_transform_partition, columns, meta=meta)
