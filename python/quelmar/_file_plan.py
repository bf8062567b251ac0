"""The plan of quelmar.dask.transform_files for one catalogue file: how
it is cut (one task for the file whole; a large plain text file in blocks,
each read ahead of knowing the quoting before it and checked once the
blocks before it have been read, or, where quoted fields hold line breaks,
read after scans of every block; a large FITS table in row ranges) and the
graph of tasks that runs it (the task bodies in _file_run). What it decides
of a file (formats, compression, the head, the table's plan) it asks
quelmar-batch's engine."""

# A file is cut to give every worker a share of it only when it is at least
# this large, and never into blocks smaller than MINIMUM_BLOCK: below that a
# task's own cost outweighs what it shares.
MINIMUM_SHARED_FILE = 32 * 2**20
MINIMUM_BLOCK = 8 * 2**20
# Such a file goes in this many blocks a worker's share at least: blocks
# small enough that the first ones end soon and are written while the
# others are transformed, the last ones leave no worker long alone.
BLOCKS_A_SHARE = 4
# A block's position is summed from at most this many blocks before it
# (and the position of the block that many back).
OFFSET_STEP = 32

from ._file_run import (START_OF_FILE, block_summary, column_overrides, compose_blocks, end_of_run,
                        finish_blocks, gather, join_fits, position_after, scan_block,
                        transform_block, transform_block_ahead, transform_fits_range,
                        transform_one, write_block)
from ._files import _engine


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
    part of the run's parallel tasks, by its size), BLOCKS_A_SHARE times it
    at least, so that no worker idles while another ends the file, in
    blocks of at least MINIMUM_BLOCK."""
    by_size = -(-size // block_size)
    if size < MINIMUM_SHARED_FILE or share < 2:
        return by_size
    shared = max(-(-by_size // share) * share, BLOCKS_A_SHARE * share)
    return max(by_size, min(shared, size // MINIMUM_BLOCK))


def block_weights(count, share):
    """The sizes of count blocks, relative to each other, run share at a
    time: the first share blocks grow from one share-th of a block to a
    whole one and the last ones shrink again, so that each block ends a
    share-th of a block's time after the one before it (whose size, and so
    its own place in the output, is then known: it is written at once),
    and every task still ends together."""
    if share < 2 or count < 2 * share - 1:
        return [1] * count
    rising = list(range(1, share + 1))
    return rising + [share] * (count - 2 * share + 1) + rising[-2::-1]


def _cut_into_blocks(source, output, options, block_size, share):
    """The byte ranges of source's blocks, or None to keep it one task: a
    plain (not compressed) text file written as plain text, in more than
    one block (see block_count), sized by block_weights."""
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
    weights = block_weights(count, share)
    total, ranges = sum(weights), [0]
    for weight in weights:
        ranges.append(ranges[-1] + weight)
    # Blocks of a few bytes would start at one byte more than once: each
    # block at least one byte long (an empty one at 0 would write the head
    # again).
    cuts = sorted(set(size * at // total for at in ranges))
    return cuts if len(cuts) > 2 else None


def _head_for_blocks_ahead(source, output, options):
    """The file's head (read here once, for every block's task) when its
    blocks can be read ahead of the quoting before them: the file holds a
    table and no line break inside quotes is among its first rows. None to
    scan every block first (or let the tasks report what is wrong)."""
    try:
        head, quoted_breaks = _engine().probe_text_head(
            source, options.get("format"), options.get("output_format"),
            column_overrides(options), output)
    except (OSError, ValueError, RuntimeError):
        return None
    return None if quoted_breaks or not head.header else head


def _fits_ranges(source, output, options, block_size, share):
    """The row ranges of a large FITS table whose cells can be read in place
    (a plain, not compressed file) and the table's plan, made once here for
    every range's task; None to keep it one task."""
    import os

    plan = None if block_size is None else _run_plan(source, output, options)
    if plan is None or plan["input"] != "fits" or plan["output"] != "fits" or plan["input_gzip"]:
        return None  # a FITS table written as VOTable is one task
    try:
        count = block_count(os.path.getsize(source), block_size, share)
        if count < 2:
            return None
        table = _engine().fits_table_rows(source, column_overrides(options))
    except (OSError, ValueError, RuntimeError):
        return None  # the task reports it (or the client has no engine of its own)
    if not table.in_ranges or table.rows < 2:
        return None
    count = min(count, table.rows)
    return [table.rows * k // count for k in range(count + 1)], table


def file_task(k, source, output, options, block_size, share, run):
    """The delayed work for file k of a run: one task, or a task a block
    (with a task that writes it) and one that joins them; share is the
    file's share of the run's parallel tasks (by its size). Keys carry the
    run's token: another run's tasks are never taken for these."""
    import dask

    fits_ranges = _fits_ranges(source, output, options, block_size, share)
    if fits_ranges is not None:
        rows, table = fits_ranges
        count = len(rows) - 1
        parts = [dask.delayed(transform_fits_range, pure=False)(
                     source, output, table, rows[b], rows[b + 1] - rows[b], b, options, run,
                     dask_key_name=f"quelmar-transform-rows-{run}-{k}-{b}") for b in range(count)]
        return dask.delayed(join_fits, pure=False)(source, output, run, count, options, *parts,
                                                   dask_key_name=f"quelmar-join-{run}-{k}")
    ranges = _cut_into_blocks(source, output, options, block_size, share)
    if ranges is None:
        return dask.delayed(transform_one, pure=False)(
            source, output, options, run, dask_key_name=f"quelmar-transform-file-{run}-{k}")
    count = len(ranges) - 1
    head = _head_for_blocks_ahead(source, output, options)
    block_summaries = []
    if head is not None:
        blocks_out = []
        for b in range(count):
            # In the file's order, share at a time (Dask's own order is not
            # the file's, and it hands out every task at once): a block
            # starts once the block share before it has ended, so that each
            # ends after the one before it and can be written at once.
            after = [block_summaries[b - share]] if b >= share else []
            with dask.annotate(priority=-b):
                blocks_out.append(dask.delayed(transform_block_ahead, pure=False)(
                    source, output, head, ranges[b], ranges[b + 1], options, *after,
                    dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}"))
            with dask.annotate(priority=1):
                block_summaries.append(dask.delayed(block_summary, pure=False)(
                    blocks_out[-1], dask_key_name=f"quelmar-block-summary-{run}-{k}-{b}"))
    else:
        blocks_out = _blocks_after_scans(k, source, output, options, ranges, run)
    # Each block's place is the sum of the sizes before it, known as soon as
    # those blocks are transformed, so that a block is written while later
    # ones are still being transformed; the bytes stay with their worker
    # until then, and only the summaries travel. A block ready to be placed
    # or written goes before the next transform: its bytes leave memory
    # sooner, and the disk writes while the workers transform.
    with dask.annotate(priority=1):
        if not block_summaries:
            block_summaries = [dask.delayed(block_summary, pure=False)(
                                   block, dask_key_name=f"quelmar-block-summary-{run}-{k}-{b}")
                               for b, block in enumerate(blocks_out)]
        # A block is placed from the position of the last block at a
        # multiple of OFFSET_STEP and the sizes after it (no long chain of
        # tasks to wait for, nor a task of every size before it).
        head_bytes = head.input_bytes if head is not None else 0
        anchors = [START_OF_FILE]
        for b in range(OFFSET_STEP, count, OFFSET_STEP):
            anchors.append(dask.delayed(position_after, pure=False)(
                anchors[-1], head_bytes, *block_summaries[b - OFFSET_STEP:b],
                dask_key_name=f"quelmar-position-{run}-{k}-{b}"))
        written = [dask.delayed(write_block, pure=False)(
                       source, output, options, run, head, ranges[b:b + 2], blocks_out[b],
                       anchors[b // OFFSET_STEP], *block_summaries[b - b % OFFSET_STEP:b],
                       dask_key_name=f"quelmar-write-block-{run}-{k}-{b}")
                   for b in range(count)]
    summaries = dask.delayed(gather, pure=False)(*block_summaries,
                                                 dask_key_name=f"quelmar-summaries-{run}-{k}")
    finished = dask.delayed(finish_blocks, pure=False)(source, output, options, run, summaries,
                                                       *written,
                                                       dask_key_name=f"quelmar-join-{run}-{k}")
    return dask.delayed(end_of_run, pure=False)(finished, output, run,
                                                dask_key_name=f"quelmar-end-{run}-{k}")


def _blocks_after_scans(k, source, output, options, ranges, run):
    """The block tasks of a file whose quoted fields may hold line breaks:
    every block scanned first, side by side, their quoting chained from the
    file's start, then each block read from its true state."""
    import dask

    count = len(ranges) - 1
    scans = [dask.delayed(scan_block, pure=False)(
                 source, ranges[b], ranges[b + 1], options.get("format"),
                 dask_key_name=f"quelmar-scan-{run}-{k}-{b}") for b in range(count)]
    blocks = dask.delayed(compose_blocks, pure=False)(
        source, output, options, ranges, *scans, dask_key_name=f"quelmar-blocks-{run}-{k}")
    # Each block's task also depends on its own block's scan: a group of
    # many tasks that all depend on one small result (the plan) is queued
    # by Dask's scheduler, which (2022.12) never runs the queued tasks again
    # when the worker holding that result dies, and the run would hang.
    return [dask.delayed(transform_block, pure=False)(
                source, output, blocks, b, options, run, scans[b],
                dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}") for b in range(count)]
