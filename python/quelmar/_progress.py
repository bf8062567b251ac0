"""How a long file run shows its progress: a tqdm bar (a widget in a
notebook with ipywidgets, text elsewhere), or the caller's own function."""

import os


def progress_reporter(progress, source):
    """(report, finish) for transform_file's progress= argument: report(done,
    total, unit) is called a few times a second from the calling thread as
    the engine counts the input's bytes (a FITS table's rows), and finish()
    once the run has ended, however it ended. (None, None) for no progress.

    progress: None or False (none), True (a tqdm bar: tqdm must be
    installed), or a callable taking (done, total, unit), total 0 while
    unknown (standard input), unit "bytes" or "rows"."""
    if progress is None or progress is False:
        return None, None
    if progress is True:
        return _tqdm_reporter(os.path.basename(os.fspath(source)))
    if callable(progress):
        return progress, lambda: None
    raise TypeError(f"progress: expected True, False, None or a callable (done, total, unit), "
                    f"got {type(progress).__name__}")


def _tqdm_class():
    """tqdm's widget bar in a Jupyter kernel that has ipywidgets, its text bar
    anywhere else (a terminal, or a notebook without ipywidgets, where
    tqdm.auto would warn)."""
    try:
        from tqdm import tqdm as text_bar
    except ImportError:
        raise ImportError("progress=True draws its bar with tqdm, which is not installed "
                          "(Debian: apt install python3-tqdm; pip install tqdm), or pass "
                          "progress=a function of (done, total, unit)") from None
    try:
        from IPython import get_ipython

        shell = get_ipython()
        if shell is not None and "IPKernelApp" in shell.config:
            import ipywidgets  # noqa: F401 - what tqdm's widget bar needs
            from tqdm.notebook import tqdm as widget_bar
            return widget_bar
    except ImportError:
        pass
    return text_bar


def _tqdm_reporter(name):
    tqdm = _tqdm_class()
    bar = None

    def report(done, total, unit):
        nonlocal bar
        if bar is None:  # made at the first report, once the unit is known
            bytes_ = unit == "bytes"
            bar = tqdm(total=total or None, desc=name, unit="B" if bytes_ else " rows",
                       unit_scale=bytes_, unit_divisor=1024 if bytes_ else 1000, leave=True)
        if total and bar.total != total:
            bar.total = total
        bar.update(done - bar.n)

    def finish():
        if bar is not None:
            bar.close()

    return report, finish
