"""The tasks of quelmar.dask.transform_files: a catalogue file whole, or a
large plain text file in blocks (each read ahead of knowing the quoting
before it and checked once the blocks before it have been read, or, where
quoted fields hold line breaks, read after scans of every block; each
block's output kept on its worker until its place is known and then
written there), or a large FITS table in row ranges; the output renamed
into place once whole. Each task takes
paths and byte or row ranges, never the input's data; what it decides of
a file (formats, compression, counts) it asks quelmar-batch's engine."""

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

from ._files import Summary, _engine, transform_file
from ._values import INPUT_KEYS


def _transform_one(source, destination, options, run):
    """One file on a worker: written under a temporary name of its run's
    own beside the output (a retried task overwrites what a killed one
    left; another run writing the same output never meets it), and renamed
    to the output only once complete. It ends within a fraction of a
    second, leaving nothing, once stop_run(run) is called in its process."""

    def stop_when_asked(done, total, unit):
        if run in _stopped_runs and not 0 < total <= done:  # (not once complete)
            raise RunStopped(f"{source}: the run was stopped")

    return _engine_call(source, lambda: transform_file(
        source, destination, _temporary=_temporary_path(destination, run),
        progress=stop_when_asked, **options))


class RunStopped(Exception):
    """A task's run was stopped (stop_run) because the run failed or was
    interrupted."""


# The runs stopped in this process (their tokens: a few bytes a failed or
# interrupted run).
_stopped_runs = set()


def stop_run(run):
    """Asks the whole-file tasks of run running in this process to end now:
    a run that failed or was interrupted need not wait for them."""
    _stopped_runs.add(run)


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


def _place_of(output):
    """(the file output replaces, its mode) as quelmar-batch's -o and
    transform_file put an output: through symbolic links, keeping the
    file's mode; PermissionError for a file this process may not write."""
    return tuple(_engine().output_place(output))


def _target_of(output):
    """The file output replaces (see _place_of), or output itself when it
    cannot be written (where nothing of a run can be either)."""
    try:
        return _place_of(output)[0]
    except OSError:
        return output


def _part_path(output, k, run):
    """Part k of output in run, beside the file the output replaces: named
    after the run, so that two runs writing one output at once share
    nothing but the final rename."""
    import os

    folder, name = os.path.split(_target_of(output))
    return os.path.join(folder, f".{name}.quelmar-{run}-part-{k}")


def _put_in_place(temporary, output):
    """The whole temporary output renamed over the file output names, with
    that file's mode (0666 less the umask for a new one), as quelmar-batch
    puts its output."""
    import os

    target, mode = _place_of(output)
    os.chmod(temporary, mode)
    os.replace(temporary, target)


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


def _head_for_blocks_ahead(source, output, options):
    """The file's head (read here once, for every block's task) when its
    blocks can be read ahead of the quoting before them: the file holds a
    table and no line break inside quotes is among its first rows. None to
    scan every block first (or let the tasks report what is wrong)."""
    try:
        head, quoted_breaks = _engine().probe_text_head(
            source, options.get("format"), options.get("output_format"), _overrides(options),
            output)
    except (OSError, ValueError, RuntimeError):
        return None
    return None if quoted_breaks or not head[3] else head


def _transform_block_ahead(source, output, head, start, stop, options, *after):
    """Block [start, stop) of source in memory, read before the quoting at
    its start is known: (its summary with its scan, its output bytes, or
    None when its rows failed, which its writing task reports). after: the
    tasks it waits for (see file_task)."""
    summary, data = _engine_call(source, lambda: _engine().transform_text_block_ahead(
        source, head, start, stop, output, options.get("format"), options.get("output_format"),
        _overrides(options)))
    summary["part_bytes"] = 0 if data is None else len(data)
    return summary, data


def _block_summary(block):
    return block[0]


# Where a block starts: in the output, in the file's line breaks, in the
# quoting (QuoteState's number), and whether every block before it read as
# the file does.
START_OF_FILE = (0, 0, 0, True)


def _position_after(position, head_bytes, *summaries):
    """The position (see START_OF_FILE) after the blocks of summaries, the
    first at position. A block read ahead reads as the file does when its
    true quoting state reads alike and no line after the file's head starts
    with "#" (another table may open there: the file then goes whole)."""
    offset, lines, state, alike = position
    for summary in summaries:
        if not isinstance(summary, dict):
            continue  # the file went whole
        offset += summary["part_bytes"]
        if "states_after" in summary:
            alike = (alike and summary["reads_alike"][state]
                     and summary["last_hash_line"] < head_bytes)
            lines += summary["line_breaks"]
            state = summary["states_after"][state]
    return offset, lines, state, alike


def _temporary_path(output, run):
    """The run's temporary output, beside the file output replaces (the
    target of a symbolic link): PermissionError when that file may not be
    written, before anything is."""
    import os

    folder, name = os.path.split(_place_of(output)[0])
    return os.path.join(folder, f".{name}.quelmar-{run}-partial")


def _done_path(output, run):
    """A second name of run's finished output, kept until the run ends: a
    block written again after a worker died (its result lost with it) must
    not start a new temporary output once the output is in place."""
    import os

    folder, name = os.path.split(_target_of(output))
    return os.path.join(folder, f".{name}.quelmar-{run}-done")


def _write_block(source, output, options, run, head, span, block, position, *summaries):
    """A block's bytes written at its place in the temporary output, as
    soon as the blocks before it (those of summaries, the first at
    position) have been read, side by side with the other blocks' writing
    and transforming. False when the block, read ahead, does not read as
    the file does (the file then goes whole); a block whose rows failed is
    read again with the file's true lines, whose message is raised."""
    summary, data = block
    if not isinstance(summary, dict):
        return True  # the file went whole
    import os

    if os.path.lexists(_done_path(output, run)):
        return True  # a task run again once the output was put in place
    head_bytes = head[0] if head is not None else 0
    at, lines, state, alike = _position_after(position, head_bytes, *summaries)
    if not _position_after((at, lines, state, alike), head_bytes, summary)[3]:
        return False
    if summary.get("failed"):
        exact = (span[0], span[1], state, summary["states_after"][state], lines)
        _engine_call(source, lambda: _engine().transform_text_block(
            source, head, exact, output, options.get("format"), options.get("output_format"),
            _overrides(options)))
        return False  # read alike, yet no failure: let the whole file decide
    if _is_whole(output, run):
        return True  # run again after the file was whole: nothing more to write
    _engine().write_at(_temporary_path(output, run), data, at)
    return True


def _worker_client():
    """The client of the Dask worker this task runs on, or None on Dask's
    own scheduler (threads of this process, where no worker dies)."""
    try:
        from distributed import get_client, get_worker

        get_worker()
        return get_client()
    except (ImportError, ValueError):
        return None


def _whole_key(output, run):
    return ["quelmar-whole", run, output]


def _is_whole(output, run):
    """Whether a finish of run put output in place whole, as the scheduler
    keeps it (beyond the run's end, when done's name is gone): a block task
    run again after that (its worker died) must not write a new temporary
    output, which a finish run again would rename over the whole one."""
    client = _worker_client()
    return client is not None and bool(client.get_metadata(_whole_key(output, run), False))


def _mark_whole(output, run):
    client = _worker_client()
    if client is not None:
        client.set_metadata(_whole_key(output, run), True)


def _finish_blocks(source, output, options, run, summaries, *written):
    """The temporary output, whole once every block is written, cut to its
    size and renamed to the output; the file's summary. When a block read
    ahead did not read as the file does (a line break inside quotes at its
    cut, or a later table), the file is transformed whole instead."""
    import os

    if summaries[0] is not None and not isinstance(summaries[0], dict):
        return summaries[0]  # the file went whole
    temporary, done = _temporary_path(output, run), _done_path(output, run)
    if os.path.lexists(done):
        # Run again after its worker died: the output was whole under done's
        # name; a temporary output begun since by blocks written again is
        # not (they are only the blocks whose results died with the worker).
        _remove([temporary])
        _keep_in_place(done, output, run)
        return _sum_summaries(source, output, summaries)
    if _is_whole(output, run):
        # Run again once the run had ended (done's name removed): the output
        # has been in place since.
        _remove([temporary])
        return _sum_summaries(source, output, summaries)
    if not all(written):
        _remove([temporary])
        return _transform_one(source, output, options, run)
    if not os.path.exists(temporary):
        raise OSError(f"{output}: the blocks were written to a file that is gone")
    os.truncate(temporary, sum(summary["part_bytes"] for summary in summaries))
    try:
        os.link(temporary, done)
        _put_in_place(temporary, output)
    except OSError:
        if os.path.lexists(done):
            raise
        # A file system without hard links: an empty mark, made once the
        # output is in place (a block written again in between is lost).
        _put_in_place(temporary, output)
        open(done, "xb").close()
    _mark_whole(output, run)
    return _sum_summaries(source, output, summaries)


def _keep_in_place(done, output, run):
    """The file output replaces made the one that done names, unless it is
    already."""
    import os

    target = _place_of(output)[0]
    if os.path.exists(target) and (os.path.samefile(done, target) or
                                   os.path.getsize(done) == 0):
        return  # in place already (an empty mark: see _finish_blocks)
    placing = _temporary_path(output, run) + "-placing"
    _remove([placing])
    os.link(done, placing)
    os.replace(placing, target)


def end_of_run(summary, output, run):
    """The summary of a file whose run has ended: the second name of its
    output removed (see _done_path)."""
    _remove([_done_path(output, run)])
    return summary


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
    if plan is None or plan["input"] != "fits" or plan["output"] != "fits" or plan["input_gzip"]:
        return None  # a FITS table written as VOTable is one task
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
        _put_in_place(temporary, output)
    _remove(parts)
    return _sum_summaries(source, output, summaries)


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
                blocks_out.append(dask.delayed(_transform_block_ahead, pure=False)(
                    source, output, head, ranges[b], ranges[b + 1], options, *after,
                    dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}"))
            with dask.annotate(priority=1):
                block_summaries.append(dask.delayed(_block_summary, pure=False)(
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
            block_summaries = [dask.delayed(_block_summary, pure=False)(
                                   block, dask_key_name=f"quelmar-block-summary-{run}-{k}-{b}")
                               for b, block in enumerate(blocks_out)]
        # A block is placed from the position of the last block at a
        # multiple of OFFSET_STEP and the sizes after it (no long chain of
        # tasks to wait for, nor a task of every size before it).
        head_bytes = head[0] if head is not None else 0
        anchors = [START_OF_FILE]
        for b in range(OFFSET_STEP, count, OFFSET_STEP):
            anchors.append(dask.delayed(_position_after, pure=False)(
                anchors[-1], head_bytes, *block_summaries[b - OFFSET_STEP:b],
                dask_key_name=f"quelmar-position-{run}-{k}-{b}"))
        written = [dask.delayed(_write_block, pure=False)(
                       source, output, options, run, head, ranges[b:b + 2], blocks_out[b],
                       anchors[b // OFFSET_STEP], *block_summaries[b - b % OFFSET_STEP:b],
                       dask_key_name=f"quelmar-write-block-{run}-{k}-{b}")
                   for b in range(count)]
    summaries = dask.delayed(_gather, pure=False)(*block_summaries,
                                                  dask_key_name=f"quelmar-summaries-{run}-{k}")
    finished = dask.delayed(_finish_blocks, pure=False)(source, output, options, run, summaries,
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
    scans = [dask.delayed(_scan_block, pure=False)(
                 source, ranges[b], ranges[b + 1], options.get("format"),
                 dask_key_name=f"quelmar-scan-{run}-{k}-{b}") for b in range(count)]
    blocks = dask.delayed(_compose_blocks, pure=False)(
        source, output, options, ranges, *scans, dask_key_name=f"quelmar-blocks-{run}-{k}")
    # Each block's task also depends on its own block's scan: a group of
    # many tasks that all depend on one small result (the plan) is queued
    # by Dask's scheduler, which (2022.12) never runs the queued tasks again
    # when the worker holding that result dies, and the run would hang.
    return [dask.delayed(_transform_block, pure=False)(
                source, output, blocks, b, options, run, scans[b],
                dask_key_name=f"quelmar-transform-block-{run}-{k}-{b}") for b in range(count)]


def remove_parts(output, run):
    """What run left of output when it failed or was cancelled: its parts
    and its temporary output, and nobody else's."""
    import glob
    import os

    folder, name = os.path.split(_target_of(output))
    for leftover in glob.glob(os.path.join(glob.escape(folder) or ".",
                                           f".{glob.escape(name)}.quelmar-{run}-*")):
        try:
            os.remove(leftover)
        except OSError:
            pass
