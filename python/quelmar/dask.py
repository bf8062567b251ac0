"""quelmar over Dask: a Dask DataFrame's partitions transformed where Dask
runs them (transform), and whole catalogue files through quelmar-batch's
engine, read and written by the workers themselves (transform_files): one
task a file (on one machine, on the file's share of the workers' threads),
or on several machines, for a large plain text file, one task a block of
it; on threads, a LocalCluster or a cluster of machines."""

try:
    import dask as _dask
    from dask.delayed import Delayed as _Delayed
except ImportError:
    raise ImportError(
        "quelmar.dask needs Dask: on Debian, sudo apt-get install python3-dask "
        "python3-distributed; in a venv, pip install \"dask[dataframe]\" distributed") from None

from ._file_tasks import file_task as _file_task
from ._file_tasks import remove_parts as _remove_parts
from ._file_tasks import stop_run as _stop_run
from ._progress import progress_reporter as _progress_reporter
from ._tables import _transform_table
from ._values import INPUT_KEYS as _INPUT_KEYS

__all__ = ["transform", "transform_files", "DEFAULT_BLOCK_SIZE"]

# A plain text file larger than this is cut into blocks of about this size
# (each block's output, about 2.3 times its size, is held by its worker until
# written: within a worker's default memory). A file that goes whole runs on
# quelmar-batch's own pipeline, which is faster per byte than a block.
DEFAULT_BLOCK_SIZE = 128 * 2**20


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
    unknown = sorted(set(columns) - set(_INPUT_KEYS))
    if unknown:
        raise TypeError(f"unknown column keyword(s) {', '.join(unknown)}; "
                        f"expected some of {', '.join(_INPUT_KEYS)}")
    overrides = [columns.get(key) for key in _INPUT_KEYS]
    meta = _transform_table(ddf._meta, overrides, 1, warn=True)
    client = _current_client()
    if client is not None:  # a worker without quelmar would die on every partition
        _require_quelmar_on(client)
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


_FILE_OPTIONS = ("format", "output_format") + _INPUT_KEYS


def _check_run_options(options, threads, block_size):
    """The options of a run checked once, before any task: a misspelt one
    (dU=) or a value of the wrong kind is refused here, whatever the files
    and however they are cut."""
    unknown = sorted(set(options) - set(_FILE_OPTIONS))
    if unknown:
        raise TypeError(f"unknown option(s) {', '.join(unknown)}; expected some of "
                        f"{', '.join(_FILE_OPTIONS)}")
    for key, value in options.items():
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{key}: expected a {'format name' if 'format' in key else 'column name'}"
                            f" (str), got {type(value).__name__}")
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"threads: expected a whole number of at least 1, got {threads!r}")
    if block_size is not None and block_size != "auto":
        if not isinstance(block_size, int) or isinstance(block_size, bool):
            raise TypeError(f"block_size: expected a number of bytes (int), \"auto\" or None, "
                            f"got {block_size!r}")
        if block_size < 1:
            raise ValueError(f"block_size: expected at least 1 byte (or None: never cut), got "
                             f"{block_size}")


def _wait_for_tasks_of(client, run, timeout=300):
    """Until no task of run (its keys carry the run's token) runs on any
    worker: a task cancelled while it runs goes on on its worker (which the
    scheduler no longer counts), and would write its part after the run
    had removed what it left."""
    import time

    token = f"-{run}-"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            running = [key for keys in client.run(_running_keys).values() for key in keys
                       if token in key]
        except Exception:  # noqa: BLE001 - the scheduler is gone: nothing runs for the run
            return
        if not running:
            return
        time.sleep(0.05)


def _running_keys(dask_worker):
    """The keys of the tasks running on a worker, cancelled ones included."""
    state = dask_worker.state
    return [str(task.key) for task in state.executing | state.long_running]


def _shares_of(paths, workers, threads):
    """Each file's part of the run's parallel tasks (the threads of workers,
    by address, or without a cluster the cores Dask's own threads may use,
    over each task's threads), by its size: a single large file is cut to
    keep every worker busy."""
    import os

    from dask.system import CPU_COUNT

    slots = sum(workers.values()) if workers is not None else CPU_COUNT
    parallel = max(1, slots // threads)
    sizes = []
    for path in paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(0)  # its task reports it
    total = sum(sizes) or 1
    return [max(1, -(-parallel * size // total)) for size in sizes]


def _current_client():
    try:
        from distributed import get_client
        return get_client()
    except (ImportError, ValueError):
        return None


def _on_one_machine(workers):
    """Whether the workers (by address; None: Dask's own scheduler in this
    process) all run on one machine."""
    if workers is None:
        return True
    from distributed.comm import get_address_host

    return len({get_address_host(address) for address in workers}) <= 1


# The workers found to import quelmar, by their scheduler's address: asked
# once (a round trip to every worker), not at every run.
_workers_with_quelmar = {}


def _require_quelmar_on(client, workers=None):
    """Raises RuntimeError naming every worker that cannot import quelmar,
    rather than letting its tasks fail one by one (or wait for ever).
    workers: the addresses of the client's workers, when known already;
    those found to import quelmar before are not asked again."""
    if workers is None:
        workers = list(client.nthreads())
    scheduler = client.scheduler.address
    known = _workers_with_quelmar.setdefault(scheduler, set())
    unknown = [address for address in workers if address not in known]
    if not unknown:
        return
    found = client.run(eval, "__import__('importlib.util').util.find_spec('quelmar') is not None",
                       workers=unknown)
    known.update(address for address, ok in found.items() if ok)
    missing = sorted(address for address, ok in found.items() if not ok)
    if missing:
        raise RuntimeError(
            f"Dask worker{'s' if len(missing) > 1 else ''} {', '.join(missing)} cannot import "
            f"quelmar: install the quelmar package on every worker's Python (Debian's "
            f"python3-quelmar for /usr/bin/python3, pip install quelmar in a venv, or cmake "
            f"--install), or start the workers with its folder on PYTHONPATH")


def transform_files(sources, destination, *, compute=True, threads=1, block_size="auto",
                    progress=None, **options):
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
        False: the Dask delayed objects, one a file, to compute later (with
        dask.compute, .compute(), client.compute or client.persist): when
        they are computed on a Client, its workers are checked as they
        are here, and one that cannot import quelmar is named at once.
    threads : int
        Threads of each task (default 1: workers run tasks side by side). A
        block of a cut text file runs on its task's one thread. With
        block_size "auto" on one machine, a file that is a large part of
        the run gets its share of the workers' threads (see block_size).
    block_size : "auto", int or None
        "auto" (the default): on workers that all run on one machine (or
        Dask's own scheduler), no file is cut; each file is one task, on as
        many threads as its part of the run's parallel tasks (by its size)
        has, so that one large file runs as quelmar-batch --threads does
        there, without the blocks' sizes and bytes passing between
        processes. On workers of several machines, blocks of 128 MiB (as
        below). A number: a plain (not compressed) CSV, TSV or ECSV file
        larger than this many bytes is cut into blocks of about this size,
        one task each; a file of 32 MiB or more that is a large part of the run
        is also cut to give every worker thread its share (blocks of at
        least 8 MiB), the first and last ones smaller so that the blocks
        end one after another. Each block's output is held by its worker
        until its place in the output is known, then written there once.
        Each task reads its block as if it starts outside quotes, and the
        task that writes it checks that against the quoting chained from
        the blocks before it, so quoted fields with line breaks are safe: a
        block cut inside one sends the file whole, and a file with such
        fields among its first rows has every block scanned first (a "#"
        line after the head may open another table: that file goes whole). A plain FITS file cut the same way goes in
        row ranges, a task each, and one task writes the file with their
        rows. A file that may hold another table goes whole, and so do
        gzip-compressed files, FITS tables whose cells only cfitsio reads,
        and VOTable. None: never cut.
    progress : bool or callable, optional
        As for quelmar.transform_file, over every file of the run: True a
        tqdm bar, a callable progress(done, total, "bytes") called as each
        file is complete, done and total the inputs' bytes. An exception it
        raises stops the run as an interrupt does, and is raised.
    **options
        As for quelmar.transform_file: format=, output_format=, u= ... di=.

    Each output is byte for byte what quelmar-batch writes for its input,
    and appears only once complete: a task whose worker dies is run again by
    Dask, a failed one leaves nothing. A failure names its file (and line).
    Ctrl-C stops the run within a fraction of a second, leaving nothing of
    it, and raises one KeyboardInterrupt.

    Returns
    -------
    The list of Summary objects, one an input, in the order of sources.
    """
    import uuid

    _check_run_options(options, threads, block_size)
    paths = _sources(sources)
    outputs = [_destination_of(path, destination) for path in paths]
    if len(set(outputs)) != len(outputs):
        raise ValueError("destination: two inputs would be written to one output "
                         "(inputs of one name from different folders? pass a callable)")
    if not compute and progress not in (None, False):
        raise TypeError("progress: a run of compute=False is computed by its caller, who "
                        "shows its progress (distributed.progress)")
    options = dict(options, threads=threads)
    run = uuid.uuid4().hex
    client = _current_client()
    workers = client.nthreads() if client is not None else None
    shares = _shares_of(paths, workers, threads)
    whole = block_size == "auto" and _on_one_machine(workers)
    if block_size == "auto":
        block_size = None if whole else DEFAULT_BLOCK_SIZE
    tasks = [_file_task(k, path, output, dict(options, threads=threads * share) if whole else
                        options, block_size, share, run)
             for k, (path, output, share) in enumerate(zip(paths, outputs, shares))]
    if not compute:
        return [_CheckedTask(task.key, task.dask, layer=task._layer) for task in tasks]
    report, finish = _progress_reporter(progress, "quelmar.dask.transform_files")
    done = _FilesDone(paths, report)
    try:
        if client is None:
            return _computed_here(tasks, done, run, outputs)
        _require_quelmar_on(client, list(workers))
        return _computed_on(client, tasks, done, run, outputs)
    except KeyboardInterrupt:
        raise KeyboardInterrupt("quelmar.dask.transform_files: interrupted; the run's "
                                "partial outputs were removed") from None
    finally:
        if finish is not None:
            finish()


class _CheckedTask(_Delayed):
    """A file's delayed work (transform_files(compute=False)): when computed
    on a Client, its workers are first checked for quelmar, as a run of
    transform_files checks them."""

    __slots__ = ()

    @staticmethod
    def __dask_optimize__(dsk, keys, **kwargs):
        client = _current_client()
        if client is not None:
            _require_quelmar_on(client)
        return _Delayed.__dask_optimize__(dsk, keys, **kwargs)


class _FilesDone:
    """The run's progress: the inputs' bytes of the files complete."""

    def __init__(self, paths, report):
        import os

        self.report = report
        self.sizes = []
        for path in paths:
            try:
                self.sizes.append(os.path.getsize(path))
            except OSError:
                self.sizes.append(0)
        self.total = sum(self.sizes)
        self.done = set()
        if report is not None:
            report(0, self.total, "bytes")

    def mark(self, k):
        if self.report is not None and k not in self.done:
            self.done.add(k)
            self.report(sum(self.sizes[j] for j in self.done), self.total, "bytes")


def _computed_here(tasks, done, run, outputs):
    """The run on Dask's own scheduler in this process."""
    from dask.callbacks import Callback

    keys = {task.key: k for k, task in enumerate(tasks)}

    def finished(key, result, dsk, state, worker_id):
        if key in keys:
            done.mark(keys[key])

    try:
        with Callback(posttask=finished):
            return list(_dask.compute(*tasks))
    except BaseException:
        _stop_run(run)  # tasks still running on Dask's threads end at once
        for output in outputs:  # the parts of a run that failed
            _remove_parts(output, run)
        raise


def _computed_on(client, tasks, done, run, outputs):
    """The run on a Client's workers: waited for here, a few times a second
    (an interrupt then meets no wait of the client's own, whose cancelled
    futures would each print a traceback), the first failure raised."""
    import time

    futures = client.compute(tasks)
    try:
        while True:
            for k, future in enumerate(futures):
                if future.status == "finished":
                    done.mark(k)
            if all(future.done() for future in futures) or any(
                    future.status == "error" for future in futures):
                break
            time.sleep(0.02)
        return list(client.gather(futures))
    except BaseException:
        # A failure or an interrupt (Ctrl-C): the run's other tasks are
        # cancelled, those already running are waited for, and what the run
        # left (its parts and temporary outputs) is removed.
        client.cancel(futures, force=True)
        try:
            client.run(_stop_run, run)  # a whole file's task ends at once, not when done
        except Exception:  # noqa: BLE001 - the workers or scheduler are gone: nothing runs
            pass
        _wait_for_tasks_of(client, run)
        for output in outputs:
            _remove_parts(output, run)
        raise


def __dir__():
    return sorted(__all__)
