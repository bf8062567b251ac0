"""The tasks of quelmar.dask.transform_files (their graph in _file_plan):
a catalogue file whole; a text file's blocks, each block's output kept
on its worker until its place is known and then written there; a FITS
table's row ranges joined; the output renamed into place once whole; and
the names of the run's files beside the output. Each task takes paths and
byte or row ranges, never the input's data."""

from ._files import Summary, _engine, transform_file
from ._values import INPUT_KEYS


def transform_one(source, destination, options, run):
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


def scan_block(source, start, stop, format):
    return _engine_call(source, lambda: _engine().scan_text_block(source, start, stop, format))


def compose_blocks(source, output, options, ranges, *scans):
    return _engine_call(source, lambda: _engine().compose_text_blocks(
        source, ranges, list(scans), options.get("format"), options.get("output_format"),
        column_overrides(options), output))


def column_overrides(options):
    return [options.get(key) for key in INPUT_KEYS]


def transform_block(source, output, plan, k, options, run, own_scan=None):
    """Block k of source in memory: (its summary, its output bytes), with
    the file's head as the plan carries it (read once, not once a block).
    The bytes stay on the worker until their place in the output is known,
    and are written there once. When the file must stay whole (it may hold
    another table), block 0 transforms all of it into the output and the
    others nothing. own_scan (the block's scan, which the plan holds
    already) is a dependency of the graph's: see _file_plan.file_task."""
    head, blocks = plan
    if not blocks:
        return (transform_one(source, output, options, run) if k == 0 else None), None
    summary, data = _engine_call(source, lambda: _engine().transform_text_block(
        source, head, blocks[k], output, options.get("format"), options.get("output_format"),
        column_overrides(options)))
    summary["part_bytes"] = len(data)
    return summary, data


def transform_block_ahead(source, output, head, start, stop, options, *after):
    """Block [start, stop) of source in memory, read before the quoting at
    its start is known: (its summary with its scan, its output bytes, or
    None when its rows failed, which its writing task reports). after: the
    tasks it waits for (see _file_plan.file_task)."""
    summary, data = _engine_call(source, lambda: _engine().transform_text_block_ahead(
        source, head, start, stop, output, options.get("format"), options.get("output_format"),
        column_overrides(options)))
    summary["part_bytes"] = 0 if data is None else len(data)
    return summary, data


def block_summary(block):
    return block[0]


# Where a block starts: in the output, in the file's line breaks, in the
# quoting (QuoteState's number), and whether every block before it read as
# the file does.
START_OF_FILE = (0, 0, 0, True)


def position_after(position, head_bytes, *summaries):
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


def write_block(source, output, options, run, head, span, block, position, *summaries):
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
    head_bytes = head.input_bytes if head is not None else 0
    at, lines, state, alike = position_after(position, head_bytes, *summaries)
    if not position_after((at, lines, state, alike), head_bytes, summary)[3]:
        return False
    if summary.get("failed"):
        exact = _engine().TextBlock(start=span[0], stop=span[1], state_at_start=state,
                                    state_at_stop=summary["states_after"][state],
                                    line_breaks_before=lines)
        _engine_call(source, lambda: _engine().transform_text_block(
            source, head, exact, output, options.get("format"), options.get("output_format"),
            column_overrides(options)))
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


def finish_blocks(source, output, options, run, summaries, *written):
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
        return transform_one(source, output, options, run)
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
        return  # in place already (an empty mark: see finish_blocks)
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


def gather(*items):
    return list(items)


def transform_fits_range(source, output, table, first, count, k, options, run):
    return _engine_call(source, lambda: _engine().transform_fits_rows(
        source, table, _part_path(output, k, run), first, count, column_overrides(options),
        options.get("threads") or 1))


def _sum_summaries(source, output, summaries):
    total = _engine().summary_of_counts([summary["counts"] for summary in summaries])
    return Summary(source=source, destination=output, rows=total["rows"],
                   completed=total["completed"], rejected=total["rejected"],
                   rejected_by=dict(total["rejected_by"]), tables_copied=(), text=total["text"])


def join_fits(source, output, run, count, options, *summaries):
    """The FITS output with the parts' rows, under a temporary name beside
    it, renamed once whole; the parts removed; the file's summary."""
    import os

    temporary = _temporary_path(output, run)
    parts = [_part_path(output, k, run) for k in range(count)]
    if all(os.path.exists(part) for part in parts) or not os.path.exists(output):
        if os.path.exists(temporary):
            os.remove(temporary)  # cfitsio writes new files only
        _engine_call(source, lambda: _engine().join_fits_rows(source, temporary, output, parts,
                                                              column_overrides(options)))
        _put_in_place(temporary, output)
    _remove(parts)
    return _sum_summaries(source, output, summaries)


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
