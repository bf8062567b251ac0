"""The tasks of quelmar.dask.transform_files: a catalogue file whole, or a
large plain text file in blocks (their quoting scanned side by side and
chained from the file's start, each block's output kept on its worker
until its place is known and then written there), or a large FITS table
in row ranges; the output renamed into place once whole. Each task takes
paths and byte or row ranges, never the input's data; what it decides of
a file (formats, compression, counts) it asks quelmar-batch's engine."""

# A file is cut to give every worker a share of it only when it is at least
# this large, and never into blocks smaller than MINIMUM_BLOCK: below that a
# task's own cost outweighs what it shares.
MINIMUM_SHARED_FILE = 32 * 2**20
MINIMUM_BLOCK = 8 * 2**20
# A block's offset in the output is summed from at most this many sizes
# before it (and the offset of the block that many back).
OFFSET_STEP = 32

from ._files import Summary, _engine, transform_file
from ._values import INPUT_KEYS


def _transform_one(source, destination, options, run):
    """One file on a worker: written under a temporary name of its run's
    own beside the output (a retried task overwrites what a killed one
    left; another run writing the same output never meets it), and renamed
    to the output only once complete."""
    return _engine_call(source, lambda: transform_file(
        source, destination, _temporary=_temporary_path(destination, run), **options))


def _run_plan(source, output, options):
    """How quelmar-batch runs source into output (its formats, whether both
    are text, which side is gzip-compressed), or None when the run is
    refused (its task reports why) or the client has no engine."""
    try:
        return _engine().run_plan(source, output, options.get("format"),
                                  options.get("output_format"))
    except (ValueError, RuntimeError):
        return None


def block_count(size, block_size, share):
    """How many blocks a file of size bytes goes in: one a block_size at
    least, and when the file is large enough, a whole multiple of share (its
    part of the run's parallel tasks, by its size), so that no worker idles
    while another ends the file, in blocks of at least MINIMUM_BLOCK."""
    by_size = -(-size // block_size)
    if size < MINIMUM_SHARED_FILE or share < 2:
        return by_size
    return max(by_size, min(-(-by_size // share) * share, size // MINIMUM_BLOCK))


def _cut_into_blocks(source, output, options, block_size, share):
    """The byte ranges of source's blocks, or None to keep it one task: a
    plain (not compressed) text file written as plain text, in more than
    one block (see block_count)."""
    import os

    plan = None if block_size is None else _run_plan(source, output, options)
    if plan is None or not plan["text"] or plan["input_gzip"] or plan["output_gzip"]:
        return None
    try:
        size = os.path.getsize(source)
    except OSError:
        return None  # the task reports it
    count = block_count(size, block_size, share)
    if count < 2:
        return None
    return [size * k // count for k in range(count + 1)]


def _part_path(output, k, run):
    """Part k of output in run: named after the run, so that two runs
    writing one output at once share nothing but the final rename."""
    import os

    folder, name = os.path.split(output)
    return os.path.join(folder, f".{name}.quelmar-{run}-part-{k}")


def _engine_call(source, work):
    """work() with the engine's ValueError naming source."""
    try:
        return work()
    except ValueError as error:
        if str(error).startswith(f"cannot read {source}"):
            raise
        raise type(error)(f"{source}: {error}") from None


def _scan_block(source, start, stop, format):
    return _engine_call(source, lambda: _engine().scan_text_block(source, start, stop, format))


def _compose_blocks(source, output, options, ranges, *scans):
    return _engine_call(source, lambda: _engine().compose_text_blocks(
        source, ranges, list(scans), options.get("format"), options.get("output_format"),
        _overrides(options), output))


def _overrides(options):
    return [options.get(key) for key in INPUT_KEYS]


def _transform_block(source, output, plan, k, options, run, own_scan=None):
    """Block k of source in memory: (its summary, its output bytes), with
    the file's head as the plan carries it (read once, not once a block).
    The bytes stay on the worker until their place in the output is known,
    and are written there once. When the file must stay whole (it may hold
    another table), block 0 transforms all of it into the output and the
    others nothing. own_scan (the block's scan, which the plan holds
    already) is a dependency of the graph's: see file_task."""
    head, blocks = plan
    if not blocks:
        return (_transform_one(source, output, options, run) if k == 0 else None), None
    summary, data = _engine_call(source, lambda: _engine().transform_text_block(
        source, head, blocks[k], output, options.get("format"), options.get("output_format"),
        _overrides(options)))
    summary["part_bytes"] = len(data)
    return summary, data


def _block_summary(block):
    return block[0]


def _temporary_path(output, run):
    import os

    folder, name = os.path.split(output)
    return os.path.join(folder, f".{name}.quelmar-{run}-partial")


def _offset_after(offset, *summaries):
    """Where the block after those of summaries (the first at offset) starts."""
    return offset + sum(summary["part_bytes"] for summary in summaries
                        if isinstance(summary, dict))


def _write_block(output, run, block, at):
    """A block's bytes written at offset at of the temporary output, as soon
    as the blocks before it have been measured, side by side with the
    other blocks' writing and transforming."""
    data = block[1]
    if data is None:
        return None  # the file went whole
    _engine().write_at(_temporary_path(output, run), data, at)
    return None


def _finish_blocks(source, output, run, summaries, *written):
    """The temporary output, whole once every block is written, cut to its
    size and renamed to the output; the file's summary."""
    import os

    if summaries[0] is not None and not isinstance(summaries[0], dict):
        return summaries[0]  # the file went whole
    temporary = _temporary_path(output, run)
    # A finish run again after its worker died there finds the output in
    # place and nothing to rename.
    if os.path.exists(temporary):
        os.truncate(temporary, sum(summary["part_bytes"] for summary in summaries))
        os.replace(temporary, output)
    elif not os.path.exists(output):
        raise OSError(f"{output}: the blocks were written to a file that is gone")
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


def _fits_ranges(source, output, options, block_size, share):
    """The row ranges of a large FITS table whose cells can be read in place
    (a plain, not compressed file) and the table's plan, made once here for
    every range's task; None to keep it one task."""
    import os

    plan = None if block_size is None else _run_plan(source, output, options)
    if plan is None or plan["input"] != "fits" or plan["input_gzip"]:
        return None
    try:
        count = block_count(os.path.getsize(source), block_size, share)
        if count < 2:
            return None
        rows, in_ranges, table = _engine().fits_table_rows(source, _overrides(options))
    except (OSError, ValueError, RuntimeError):
        return None  # the task reports it (or the client has no engine of its own)
    if not in_ranges or rows < 2:
        return None
    count = min(count, rows)
    return [rows * k // count for k in range(count + 1)], table


def _transform_fits_range(source, output, table, first, count, k, options, run):
    return _engine_call(source, lambda: _engine().transform_fits_rows(
        source, table, _part_path(output, k, run), first, count, _overrides(options),
        options.get("threads") or 1))


def _sum_summaries(source, output, summaries):
    total = _engine().summary_of_counts([summary["counts"] for summary in summaries])
    return Summary(source=source, destination=output, rows=total["rows"],
                   completed=total["completed"], rejected=total["rejected"],
                   rejected_by=dict(total["rejected_by"]), tables_copied=(), text=total["text"])


def _join_fits(source, output, run, count, options, *summaries):
    """The FITS output with the parts' rows, under a temporary name beside
    it, renamed once whole; the parts removed; the file's summary."""
    import os

    temporary = _temporary_path(output, run)
    parts = [_part_path(output, k, run) for k in range(count)]
    if all(os.path.exists(part) for part in parts) or not os.path.exists(output):
        if os.path.exists(temporary):
            os.remove(temporary)  # cfitsio writes new files only
        _engine_call(source, lambda: _engine().join_fits_rows(source, temporary, output, parts,
                                                              _overrides(options)))
        os.replace(temporary, output)
    _remove(parts)
    return _sum_summaries(source, output, summaries)


def file_task(k, source, output, options, block_size, share, run):
    """The delayed work for file k of a run: one task, or a task a block
    (their scans first, side by side) and one that joins them; share is the
    file's share of the run's parallel tasks (by its size). Keys carry the
    run's token: another run's tasks are never taken for these."""
    import dask

    fits_ranges = _fits_ranges(source, output, options, block_size, share)
    if fits_ranges is not None:
        rows, table = fits_ranges
        count = len(rows) - 1
        parts = [dask.delayed(_transform_fits_range, pure=False)(
                     source, output, table, rows[b], rows[b + 1] - rows[b], b, options, run,
                     dask_key_name=f"quelmar-transform-rows-{run}-{k}-{b}") for b in range(count)]
        return dask.delayed(_join_fits, pure=False)(source, output, run, count, options, *parts,
                                                    dask_key_name=f"quelmar-join-{run}-{k}")
    ranges = _cut_into_blocks(source, output, options, block_size, share)
    if ranges is None:
        return dask.delayed(_transform_one, pure=False)(
            source, output, options, run, dask_key_name=f"quelmar-transform-file-{run}-{k}")
    count = len(ranges) - 1
    scans = [dask.delayed(_scan_block, pure=False)(
                 source, ranges[b], ranges[b + 1], options.get("format"),
                 dask_key_name=f"quelmar-scan-{run}-{k}-{b}") for b in range(count)]
    blocks = dask.delayed(_compose_blocks, pure=False)(
        source, output, options, ranges, *scans, dask_key_name=f"quelmar-blocks-{run}-{k}")
    # Each block's task also depends on its own block's scan: a group of
    # many tasks that all depend on one small result (the plan) is queued
    # by Dask's scheduler, which (2022.12) never runs the queued tasks again
    # when the worker holding that result dies, and the run would hang.
    blocks_out = [dask.delayed(_transform_block, pure=False)(
                      source, output, blocks, b, options, run, scans[b],
                      dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}") for b in range(count)]
    # Each block's place is the sum of the sizes before it, known as soon as
    # those blocks are transformed, so that a block is written while later
    # ones are still being transformed; the bytes stay with their worker
    # until then, and only the summaries travel. A block ready to be placed
    # or written goes before the next transform: its bytes leave memory
    # sooner, and the disk writes while the workers transform.
    with dask.annotate(priority=1):
        block_summaries = [dask.delayed(_block_summary, pure=False)(
                               block, dask_key_name=f"quelmar-block-summary-{run}-{k}-{b}")
                           for b, block in enumerate(blocks_out)]
        offsets = [0]
        for b in range(1, count):
            # From the sizes of every block before it (no chain of tasks to
            # wait for), or past OFFSET_STEP blocks from the offset that many
            # back.
            back = max(0, b - OFFSET_STEP)
            offsets.append(dask.delayed(_offset_after, pure=False)(
                offsets[back], *block_summaries[back:b],
                dask_key_name=f"quelmar-offset-{run}-{k}-{b}"))
        written = [dask.delayed(_write_block, pure=False)(
                       output, run, blocks_out[b], offsets[b],
                       dask_key_name=f"quelmar-write-block-{run}-{k}-{b}")
                   for b in range(count)]
    summaries = dask.delayed(_gather, pure=False)(*block_summaries,
                                                  dask_key_name=f"quelmar-summaries-{run}-{k}")
    return dask.delayed(_finish_blocks, pure=False)(source, output, run, summaries, *written,
                                                    dask_key_name=f"quelmar-join-{run}-{k}")


def remove_parts(output, run):
    """What run left of output when it failed or was cancelled: its parts
    and its temporary output, and nobody else's."""
    import glob
    import os

    folder, name = os.path.split(output)
    for leftover in glob.glob(os.path.join(glob.escape(folder) or ".",
                                           f".{glob.escape(name)}.quelmar-{run}-*")):
        try:
            os.remove(leftover)
        except OSError:
            pass
