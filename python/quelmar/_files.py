"""transform_file: quelmar-batch's engine on a catalogue file, in the Python
process, and its summary as an object."""

import dataclasses
import os

from ._progress import progress_reporter
from ._values import INPUT_KEYS


@dataclasses.dataclass(frozen=True)
class Summary:
    """What a run did with a file's rows, as quelmar-batch's summary line says.

    rows: the stars read (blank lines and tables copied unchanged aside);
    completed, rejected: how many were transformed, how many not;
    rejected_by: the count of each message ("Error with u'" ...,
    "Wrong number of fields"); tables_copied: the later tables of the file
    that hold no magnitudes, copied unchanged ("line 9 (...)"); source,
    destination: the files.
    """

    source: str
    destination: str
    rows: int
    completed: int
    rejected: int
    rejected_by: dict
    tables_copied: tuple
    text: str

    def __str__(self):
        return f"{self.source}: {self.text}"


def _engine():
    try:
        from . import _engine as engine
    except ImportError:  # a build without quelmar-batch's formats
        raise RuntimeError("this build of quelmar has no catalogue engine (quelmar._engine): "
                           "build it with zlib, expat and cfitsio") from None
    return engine


def transform_file(source, destination, *, format=None, output_format=None, u=None, g=None,
                   r=None, i=None, du=None, dg=None, dr=None, di=None, threads=None,
                   progress=None, plot=None, hess=None, _temporary=None):
    """Transforms a catalogue file as quelmar-batch does, into another file.

    Parameters
    ----------
    source, destination : str or os.PathLike
        The input (CSV, TSV, ECSV, VOTable or FITS, plain or gzip-compressed)
        and the output, whose format follows its name as quelmar-batch's -o
        does. The output appears only once complete, written through a
        symbolic link, an existing file keeping its mode.
    format, output_format : str, optional
        quelmar-batch's --format and --output-format: "csv", "tsv", "ecsv",
        "votable" or "fits" (and "votable-binary2" for the output: the
        VOTable's first table as BINARY2). VOTable and FITS are written from
        VOTable or FITS input, text from text.
    u, g, r, i, du, dg, dr, di : str, optional
        The column of each input, as quelmar-batch's --u ... --di.
    threads : int, optional
        As quelmar-batch's --threads (default: every core). Results and the
        output's bytes do not depend on it.
    progress : bool or callable, optional
        True: a progress bar (tqdm's, in a terminal or a notebook; tqdm
        must be installed). A callable: called as progress(done, total,
        unit) a few times a second and once at the end, where done counts
        up to total in unit ("bytes" of the input, or "rows" of a FITS
        table; total 0 while unknown). An exception it raises stops the run
        as an interrupt does, and is raised.
    plot, hess : str or os.PathLike, optional
        quelmar-batch's --plot and --hess: a picture of the completed stars
        (V against B-V, U-B against B-V; a name ending in .png or .svg) and
        its counts as FITS images (.fits), written whole beside the output,
        or not at all when the run fails.

    The output is byte for byte what quelmar-batch writes; the work runs
    with the GIL released.

    Returns
    -------
    Summary

    Raises
    ------
    FileNotFoundError, PermissionError, IsADirectoryError ... (OSError)
        A file cannot be opened, read or written: the error and the path,
        as Python's own file functions raise them (an existing output this
        process may not write, mode 0444, is PermissionError, as open()
        raises it, and is left as it is).
    quelmar.CatalogueError (a ValueError)
        The file is damaged, has no magnitude column ..., with
        quelmar-batch's message (naming the line where one applies).
    KeyboardInterrupt
        On an interrupt (Ctrl-C), within a fraction of a second; the
        output is then left as it was.
    """
    for key, value in zip(INPUT_KEYS, (u, g, r, i, du, dg, dr, di)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{key}: expected a column name (str), got {type(value).__name__}")
    if threads is not None and (not isinstance(threads, int) or isinstance(threads, bool)
                                or threads < 1):
        raise ValueError(f"threads: expected a whole number of at least 1, got {threads!r}")
    source, destination = os.fspath(source), os.fspath(destination)
    plot = os.fspath(plot) if plot is not None else ""
    hess = os.fspath(hess) if hess is not None else ""
    engine = _engine()
    report, finish = progress_reporter(progress, source)
    try:
        result = engine.transform_file(source, destination, format, output_format,
                                       [u, g, r, i, du, dg, dr, di], threads or 0,
                                       os.fspath(_temporary) if _temporary else "", report,
                                       plot, hess)
    finally:
        if finish is not None:
            finish()
    return Summary(source=source, destination=destination, rows=result["rows"],
                   completed=result["completed"], rejected=result["rejected"],
                   rejected_by=dict(result["rejected_by"]),
                   tables_copied=tuple(result["tables_copied"]), text=result["text"])
