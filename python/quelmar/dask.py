"""quelmar over Dask DataFrames: the transformation of each partition, run
wherever Dask runs it (threads, a LocalCluster, a cluster of machines)."""

from ._tables import _transform_table
from ._values import INPUT_KEYS


def _transform_partition(partition, overrides, threads):
    return _transform_table(partition, overrides, threads, warn=False)


def transform(ddf, *, threads=1, **columns):
    """A lazy Dask DataFrame: `ddf` with quelmar-batch's nineteen columns.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
    threads : int, optional
        Threads for each partition (default 1: Dask already runs partitions
        side by side; more helps a worker with few, large partitions).
        Results do not depend on it.
    **columns : str
        u=, g=, r=, i=, du=, dg=, dr=, di= name columns, as for
        `quelmar.transform_table`; the rest are found by quelmar-batch's rules.

    The result columns are float32 in mag (U ... Rc-Ic, dU ... dRc-Ic) and
    status (object). Workers need the quelmar package importable.
    """
    if type(ddf).__module__.startswith("pandas"):
        raise TypeError("ddf: a pandas DataFrame is transformed at once with "
                        "quelmar.transform_table(df, ...); quelmar.dask.transform takes a Dask "
                        "DataFrame")
    if not hasattr(ddf, "map_partitions"):
        raise TypeError(f"ddf: expected a Dask DataFrame, got {type(ddf).__name__}")
    unknown = sorted(set(columns) - set(INPUT_KEYS))
    if unknown:
        raise TypeError(f"unknown column keyword(s) {', '.join(unknown)}; "
                        f"expected some of {', '.join(INPUT_KEYS)}")
    overrides = [columns.get(key) for key in INPUT_KEYS]
    meta = _transform_table(ddf._meta, overrides, 1, warn=True)
    return ddf.map_partitions(_transform_partition, overrides, threads, meta=meta)
