"""quelmar over Dask: a Dask DataFrame's partitions transformed where Dask
runs them (transform), and whole catalogue files through quelmar-batch's
engine, read and written by the workers themselves (transform_files): one
task a file, or for a large plain text file one task a block of it; on
threads, a LocalCluster or a cluster of machines."""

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


def _sources(sources):
    """The input paths: a glob pattern (sorted matches) or a list of paths."""
    import glob
    import os

    if isinstance(sources, (str, os.PathLike)):
        matches = sorted(glob.glob(os.fspath(sources)))
        if not matches:
            raise FileNotFoundError(f"sources: no file matches {os.fspath(sources)!r}")
        return matches
    return [os.fspath(source) for source in sources]


def _destination_of(source, destination):
    import os

    if callable(destination):
        return os.fspath(destination(source))
    return os.path.join(os.fspath(destination), os.path.basename(source))


def _transform_one(source, destination, options):
    """One file on a worker: written under a temporary name of its own
    beside the output (a retried task overwrites what a killed one left),
    and renamed to the output only once complete."""
    from ._files import transform_file

    return _engine_call(source, lambda: transform_file(
        source, destination, _temporary=_temporary_path(destination), **options))


# A plain text file larger than this is cut into blocks of about this size.
DEFAULT_BLOCK_SIZE = 256 * 2**20

_TEXT_FORMATS = {"csv", "tsv", "ecsv"}


def _run_formats(source, output, options):
    """(input, output) formats as quelmar-batch decides them, or None when
    the run is refused (its task reports why) or the client has no engine."""
    from ._files import _engine
    try:
        return _engine().run_formats(source, output, options.get("format"),
                                     options.get("output_format"))
    except (ValueError, RuntimeError):
        return None


def _cut_into_blocks(source, output, options, block_size):
    """The byte ranges of source's blocks, or None to keep it one task: a
    plain (not compressed) text file written as plain text, larger than a
    block."""
    import os

    formats = None if block_size is None else _run_formats(source, output, options)
    if formats is None or not set(formats) <= _TEXT_FORMATS or output.lower().endswith(".gz"):
        return None
    try:
        size = os.path.getsize(source)
    except OSError:
        return None  # the task reports it
    if _is_gzip(source):  # whatever its name
        return None
    if size <= block_size:
        return None
    count = -(-size // block_size)
    return [size * k // count for k in range(count + 1)]


def _part_path(output, k):
    import os

    folder, name = os.path.split(output)
    return os.path.join(folder, f".{name}.quelmar-part-{k}")


def _engine_call(source, work):
    """work() with the engine's ValueError naming source."""
    try:
        return work()
    except ValueError as error:
        if str(error).startswith(f"cannot read {source}"):
            raise
        raise type(error)(f"{source}: {error}") from None


def _scan_block(source, start, stop, format):
    from ._files import _engine
    return _engine_call(source, lambda: _engine().scan_text_block(source, start, stop, format))


def _compose_blocks(source, output, options, ranges, *scans):
    from ._files import _engine
    return _engine_call(source, lambda: _engine().compose_text_blocks(
        source, ranges, list(scans), options.get("format"), options.get("output_format"),
        _overrides(options), output))


def _overrides(options):
    return [options.get(key) for key in INPUT_KEYS]


def _transform_block(source, output, blocks, k, options):
    """Block k of source into its part (a retried task overwrites what a
    killed one left). When the file must stay whole (it may hold another
    table), block 0 transforms all of it into the output and the others
    nothing."""
    from ._files import _engine
    if not blocks:
        return _transform_one(source, output, options) if k == 0 else None
    import os

    summary = _engine_call(source, lambda: _engine().transform_text_block(
        source, blocks[k], _part_path(output, k), output, options.get("format"),
        options.get("output_format"), _overrides(options)))
    summary["part_bytes"] = os.path.getsize(_part_path(output, k))
    return summary


def _temporary_path(output):
    import os

    folder, name = os.path.split(output)
    return os.path.join(folder, f".{name}.quelmar-partial")


def _copy_into(part, target, at):
    """Copies the file part into the file target from offset at on: inside
    the kernel where it can (no copy through this process; a filesystem that
    shares blocks copies none), else through a buffer."""
    import os

    size = os.path.getsize(part)
    with open(part, "rb") as piece:
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o644)
        try:
            copied = 0
            try:
                while copied < size:
                    step = os.copy_file_range(piece.fileno(), fd, size - copied, copied,
                                              at + copied)
                    if step == 0:
                        break
                    copied += step
            except (AttributeError, OSError):
                pass  # no copy_file_range here, or not between these files
            while copied < size:
                piece.seek(copied)
                data = piece.read(min(1 << 20, size - copied))
                if not data:
                    raise OSError(f"{part} shrank while it was copied")
                copied += os.pwrite(fd, data, at + copied)
        finally:
            os.close(fd)


def _place_part(output, k, summaries):
    """Part k of output copied to its place in the temporary output (the
    parts before it decide where), side by side with the other parts."""
    if summaries[0] is not None and not isinstance(summaries[0], dict):
        return None  # the file went whole
    at = sum(summary["part_bytes"] for summary in summaries[:k])
    _copy_into(_part_path(output, k), _temporary_path(output), at)
    return None


def _finish_parts(source, output, summaries, *placed):
    """The temporary output, whole once every part is in place, cut to its
    size and renamed to the output; the parts removed; the file's summary."""
    import os

    if summaries[0] is not None and not isinstance(summaries[0], dict):
        return summaries[0]  # the file went whole
    parts = [_part_path(output, k) for k in range(len(summaries))]
    temporary = _temporary_path(output)
    # Parts go only once the output is in place: a finish run again after
    # its worker died there finds the output whole and finishes the cleaning.
    if os.path.exists(temporary):
        os.truncate(temporary, sum(summary["part_bytes"] for summary in summaries))
        os.replace(temporary, output)
    elif not os.path.exists(output):
        raise OSError(f"{output}: the parts were placed in a file that is gone")
    _remove(parts)
    return _sum_summaries(source, output, summaries)


def _remove(paths):
    import os

    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def _gather(*items):
    return list(items)


def _is_gzip(path):
    try:
        with open(path, "rb") as file:
            return file.read(2) == b"\x1f\x8b"
    except OSError:
        return False


def _fits_ranges(source, output, options, block_size):
    """The row ranges of a large FITS table whose cells can be read in place
    (a plain, not compressed file), or None to keep it one task."""
    import os

    from ._files import _engine

    if block_size is None or _run_formats(source, output, options) != ("fits", "fits"):
        return None
    try:
        if os.path.getsize(source) <= block_size or _is_gzip(source):
            return None
        rows, in_ranges = _engine().fits_table_rows(source, _overrides(options))
    except (OSError, ValueError, RuntimeError):
        return None  # the task reports it (or the client has no engine of its own)
    if not in_ranges or rows < 2:
        return None
    count = min(-(-os.path.getsize(source) // block_size), rows)
    return [rows * k // count for k in range(count + 1)]


def _transform_fits_range(source, output, first, count, k, options):
    from ._files import _engine
    return _engine_call(source, lambda: _engine().transform_fits_rows(
        source, _part_path(output, k), first, count, _overrides(options),
        options.get("threads") or 1))


def _sum_summaries(source, output, summaries):
    from ._files import Summary, _engine

    rows = completed = wrong = 0
    bands = [0, 0, 0, 0]
    for summary in summaries:
        block_rows, block_completed, block_bands, block_wrong = summary["counts"]
        rows, completed, wrong = rows + block_rows, completed + block_completed, wrong + block_wrong
        bands = [a + b for a, b in zip(bands, block_bands)]
    total = _engine().summary_of_counts(rows, completed, bands, wrong)
    return Summary(source=source, destination=output, rows=total["rows"],
                   completed=total["completed"], rejected=total["rejected"],
                   rejected_by=dict(total["rejected_by"]), tables_copied=(), text=total["text"])


def _join_fits(source, output, count, options, *summaries):
    """The FITS output with the parts' rows, under a temporary name beside
    it, renamed once whole; the parts removed; the file's summary."""
    import os

    from ._files import _engine

    temporary = _temporary_path(output)
    parts = [_part_path(output, k) for k in range(count)]
    if all(os.path.exists(part) for part in parts) or not os.path.exists(output):
        if os.path.exists(temporary):
            os.remove(temporary)  # cfitsio writes new files only
        _engine_call(source, lambda: _engine().join_fits_rows(source, temporary, output, parts,
                                                              _overrides(options)))
        os.replace(temporary, output)
    _remove(parts)
    return _sum_summaries(source, output, summaries)


def _file_task(k, source, output, options, block_size, run):
    """The delayed work for file k of a run: one task, or a task a block
    (their scans first, side by side) and one that joins the parts. Keys
    carry the run's token: another run's tasks are never taken for these."""
    import dask

    rows = _fits_ranges(source, output, options, block_size)
    if rows is not None:
        count = len(rows) - 1
        parts = [dask.delayed(_transform_fits_range, pure=False)(
                     source, output, rows[b], rows[b + 1] - rows[b], b, options,
                     dask_key_name=f"quelmar-transform-rows-{run}-{k}-{b}") for b in range(count)]
        return dask.delayed(_join_fits, pure=False)(source, output, count, options, *parts,
                                                    dask_key_name=f"quelmar-join-{run}-{k}")
    ranges = _cut_into_blocks(source, output, options, block_size)
    if ranges is None:
        return dask.delayed(_transform_one, pure=False)(
            source, output, options, dask_key_name=f"quelmar-transform-file-{run}-{k}")
    count = len(ranges) - 1
    scans = [dask.delayed(_scan_block, pure=False)(
                 source, ranges[b], ranges[b + 1], options.get("format"),
                 dask_key_name=f"quelmar-scan-{run}-{k}-{b}") for b in range(count)]
    blocks = dask.delayed(_compose_blocks, pure=False)(
        source, output, options, ranges, *scans, dask_key_name=f"quelmar-blocks-{run}-{k}")
    parts = [dask.delayed(_transform_block, pure=False)(
                 source, output, blocks, b, options,
                 dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}") for b in range(count)]
    summaries = dask.delayed(_gather, pure=False)(*parts, dask_key_name=f"quelmar-parts-{run}-{k}")
    placed = [dask.delayed(_place_part, pure=False)(
                  output, b, summaries, dask_key_name=f"quelmar-place-{run}-{k}-{b}")
              for b in range(count)]
    return dask.delayed(_finish_parts, pure=False)(source, output, summaries, *placed,
                                                   dask_key_name=f"quelmar-join-{run}-{k}")


def _remove_parts(output):
    import glob
    import os

    folder, name = os.path.split(output)
    for leftover in glob.glob(os.path.join(glob.escape(folder) or ".",
                                           f".{glob.escape(name)}.quelmar-part-*")):
        try:
            os.remove(leftover)
        except OSError:
            pass


def _current_client():
    try:
        from distributed import get_client
        return get_client()
    except (ImportError, ValueError):
        return None


def _require_quelmar_on(client):
    """Raises RuntimeError naming every worker that cannot import quelmar,
    rather than letting its tasks fail one by one (or wait for ever)."""
    found = client.run(eval, "__import__('importlib.util').util.find_spec('quelmar') is not None")
    missing = sorted(address for address, ok in found.items() if not ok)
    if missing:
        raise RuntimeError(
            f"Dask worker{'s' if len(missing) > 1 else ''} {', '.join(missing)} cannot import "
            f"quelmar: install the quelmar package on every worker (the Debian package quelmar, "
            f"or cmake --install), or start the workers with its folder on PYTHONPATH")


def transform_files(sources, destination, *, compute=True, threads=1,
                    block_size=DEFAULT_BLOCK_SIZE, **options):
    """quelmar-batch over whole catalogue files, one Dask task a file (or a
    block of a large text file), run on whatever Client is current (or
    Dask's default scheduler).

    Parameters
    ----------
    sources : list of paths, or a glob pattern ("survey-*.csv")
        CSV, TSV, ECSV, VOTable or FITS files, plain or gzip-compressed.
    destination : folder, or a callable from an input path to its output path
        Each output keeps its input's file name in the folder. The folder
        must be on a filesystem the workers share; tasks read and write the
        files themselves (no table passes through the scheduler).
    compute : bool
        False: the Dask delayed objects, one a file, to compute later.
    threads : int
        Threads of each task (default 1: workers run tasks side by side).
    block_size : int or None
        A plain (not compressed) CSV, TSV or ECSV file larger than this many
        bytes (default 256 MiB) is cut into blocks of about this size, one
        task each, their parts joined into the output. Each task finds the
        exact first record of its block (the quoting before it is chained
        from scans of every block), so quoted fields with line breaks are
        safe (a "#" line after the head may open another table: that file
        goes whole). A plain FITS file larger than this goes in row ranges, a task
        each, and one task writes the file with their rows. A file that may
        hold another table goes whole, and so do gzip-compressed files,
        FITS tables whose cells only cfitsio reads, and VOTable. None:
        never cut.
    **options
        As for quelmar.transform_file: format=, output_format=, u= ... di=.

    Each output is byte for byte what quelmar-batch writes for its input,
    and appears only once complete: a task whose worker dies is run again by
    Dask, a failed one leaves nothing. A failure names its file (and line).

    Returns
    -------
    The list of Summary objects, one an input, in the order of sources.
    """
    import uuid

    import dask

    paths = _sources(sources)
    outputs = [_destination_of(path, destination) for path in paths]
    if len(set(outputs)) != len(outputs):
        raise ValueError("destination: two inputs would be written to one output "
                         "(inputs of one name from different folders? pass a callable)")
    options = dict(options, threads=threads)
    run = uuid.uuid4().hex
    tasks = [_file_task(k, path, output, options, block_size, run)
             for k, (path, output) in enumerate(zip(paths, outputs))]
    if not compute:
        return tasks
    client = _current_client()
    if client is not None:
        _require_quelmar_on(client)
    try:
        return list(dask.compute(*tasks))
    except BaseException:
        for output in outputs:  # the parts of a run that failed
            _remove_parts(output)
        raise
