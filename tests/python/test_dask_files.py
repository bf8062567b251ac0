"""Whole catalogue files on a real Dask deployment: a `dask scheduler` and
`dask worker` processes from Debian's command line on 127.0.0.1, the workers
given only the package's folder. Outputs byte for byte quelmar-batch's, a
worker killed mid-run changes nothing, and a worker without quelmar is
named at once."""

import gzip
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from astropy.table import Table

import quelmar
import quelmar.dask

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(quelmar.__file__)))


def start_cluster(folder, workers, package_path=PACKAGE):
    """Starts a scheduler and `workers` single-threaded workers; returns
    (client, processes). Each process leads its own group, to be killed whole."""
    from distributed import Client

    scheduler_file = os.path.join(folder, "scheduler.json")
    processes = [dask_command(folder, package_path, "scheduler", "--host", "127.0.0.1", "--port",
                              "0", "--no-dashboard", "--scheduler-file", scheduler_file)]
    deadline = time.monotonic() + 60
    while not os.path.exists(scheduler_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    processes += [start_worker(folder, f"worker-{k}", package_path) for k in range(workers)]
    client = Client(scheduler_file=scheduler_file, timeout=60)
    client.wait_for_workers(workers, timeout=60)
    return client, processes


def start_worker(folder, name, package_path=PACKAGE, host="127.0.0.1"):
    """A single-threaded worker of the scheduler started in folder, listening
    on host (another loopback address passes for another machine)."""
    return dask_command(folder, package_path, "worker", "--scheduler-file",
                        os.path.join(folder, "scheduler.json"), "--nthreads", "1",
                        "--no-dashboard", "--name", name, "--host", host)


def dask_command(folder, package_path, *arguments):
    """Debian's `dask` command started in folder with only package_path on
    PYTHONPATH, leading its own process group (to be killed whole)."""
    return subprocess.Popen(
        [shutil.which("dask") or "/usr/bin/dask", *arguments], cwd=folder,
        env=dict(os.environ, PYTHONPATH=package_path, PYTHONDONTWRITEBYTECODE="1"),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def stop_cluster(client, processes):
    client.close()
    for process in processes:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for process in processes:
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)


def catalogue(make_catalogue, path, rows, seed):  # seed: the files differ by their row counts
    with open(path, "w") as out:
        subprocess.run([make_catalogue, str(rows)], stdout=out, check=True)


def batch_bytes(quelmar_batch, source, folder):
    target = os.path.join(folder, "expected-" + os.path.basename(source))
    subprocess.run([quelmar_batch, "--no-progress", source, "-o", target], check=True,
                   capture_output=True)
    with open(target, "rb") as f:
        return f.read()


def leftovers(folder):
    return [name for name in os.listdir(folder) if name.startswith(".")]


def quoted_catalogue(path, rows):
    """Quoted names holding commas, quotes and line breaks, CR LF line ends,
    blank lines: records whose ends a block's task cannot see from within."""
    rng = np.random.default_rng(7)
    names = ['"M 31"', '"a, b"', '"two\nlines"', '"CR\r\nLF"', '"say ""hi"""', "plain", '""']
    lines = ["name,u,g,r,i,du,dg,dr,di"]
    for k in range(rows):
        u, g, r, i = rng.uniform(-1, 31), *rng.uniform(10, 25, 3)
        lines.append(f"{names[k % len(names)]},{u:.3f},{g:.3f},{r:.3f},{i:.3f},0.0{k % 10},"
                     f"0.0{k % 7},0.{k % 9},0.0{k % 5}" + ("\r\n" if k % 11 == 0 else ""))
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def block_tasks(work, kind="block"):
    """The names of the block (or FITS row range) tasks in delayed work."""
    return [key for task in work for key in dict(task.dask)
            if str(key).startswith(f"quelmar-transform-{kind}")]


def test_mixed_catalogues_equal_quelmar_batchs_files(make_catalogue, quelmar_batch, tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    catalogue(make_catalogue, inputs / "survey.csv", 20000, 1)
    quoted_catalogue(inputs / "names.csv", 6000)
    with open(inputs / "quoted.csv", "w") as f:  # quoted fields, a comma and a line break inside
        f.write('name,u,g,r,i\n"a, b",16.5,15.2,14.7,14.5\n"two\nlines",19.874,18.112,17.405,17.129\n')
    shutil.copy("tests/data/vizier_sample.tsv", inputs / "vizier.tsv")
    with open(inputs / "survey.csv", "rb") as f, gzip.open(inputs / "packed.csv.gz", "wb") as g:
        g.write(f.read())
    n = 8000
    rng = np.random.default_rng(3)
    gmag = rng.uniform(14, 21, n).astype(np.float32)
    Table({"u": gmag + np.float32(1.4), "g": gmag, "r": gmag - np.float32(0.5),
           "i": gmag - np.float32(0.7)}).write(inputs / "stars.fits")
    outputs = tmp_path / "out"
    outputs.mkdir()
    # The two large CSV files go in blocks of 64 kB and the FITS table in row
    # ranges, the others whole.
    work = quelmar.dask.transform_files(str(inputs / "*"), outputs, block_size=64000,
                                        compute=False)
    order = sorted(os.listdir(inputs))
    cut = {order[int(key.split("-")[4])] for key in block_tasks(work)}
    assert cut == {"names.csv", "survey.csv"}
    assert len(block_tasks(work)) > 10
    assert {order[int(key.split("-")[4])] for key in block_tasks(work, "rows")} == {"stars.fits"}
    assert len(block_tasks(work, "rows")) > 1
    client, processes = start_cluster(str(tmp_path), 2)
    try:
        summaries = quelmar.dask.transform_files(str(inputs / "*"), outputs, block_size=64000)
    finally:
        stop_cluster(client, processes)
    names = sorted(os.listdir(inputs))
    assert [os.path.basename(s.source) for s in summaries] == names
    assert sorted(os.listdir(outputs)) == names, "each input gives one output, nothing else"
    for name in names:
        with open(outputs / name, "rb") as f:
            ours = f.read()
        theirs = batch_bytes(quelmar_batch, str(inputs / name), str(tmp_path))
        if name.endswith(".gz"):
            ours, theirs = gzip.decompress(ours), gzip.decompress(theirs)  # gzip headers hold a time
        if name.endswith(".fits"):  # checksum cards hold the time they were written
            assert ours[2880:] == theirs[2880:], name
        else:
            assert ours == theirs, name
    by_name = {os.path.basename(s.source): s for s in summaries}
    assert by_name["quoted.csv"].completed == 2
    assert by_name["names.csv"].rows == 6000
    assert str(by_name["survey.csv"]) == f"{inputs / 'survey.csv'}: " + subprocess.run(
        [quelmar_batch, "--no-progress", str(inputs / "survey.csv"), "-o", os.devnull],
        capture_output=True, text=True).stderr.strip().removeprefix("quelmar-batch: ")
    assert by_name["vizier.tsv"].rejected_by == {"Error with u'": 1}


def test_a_worker_killed_mid_run_changes_nothing(make_catalogue, quelmar_batch, tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    for k in range(6):
        catalogue(make_catalogue, inputs / f"part-{k}.csv", 400000 + 1000 * k, k)
    outputs = tmp_path / "out"
    outputs.mkdir()
    client, processes = start_cluster(str(tmp_path), 2)
    try:
        # In blocks, so that parts are in flight when the worker dies.
        work = quelmar.dask.transform_files(str(inputs / "*.csv"), outputs, compute=False,
                                            block_size=8 << 20)
        futures = client.compute(work)
        deadline = time.monotonic() + 60
        while not leftovers(outputs) and time.monotonic() < deadline:
            time.sleep(0.01)  # until a task is half way through its file
        assert leftovers(outputs), "no task started"
        os.killpg(processes[1].pid, signal.SIGKILL)  # a worker and its nanny, at once
        summaries = client.gather(futures)
    finally:
        stop_cluster(client, processes)
    assert len(summaries) == 6 and all(s.completed + s.rejected == s.rows for s in summaries)
    assert leftovers(outputs) == [], "nothing partial left"
    for k in range(6):
        name = f"part-{k}.csv"
        with open(outputs / name, "rb") as f:
            assert f.read() == batch_bytes(quelmar_batch, str(inputs / name), str(tmp_path)), name


@pytest.mark.parametrize("options, error, match", [
    ({"block_size": 0}, ValueError, r"^block_size: expected at least 1 byte"),
    ({"block_size": -1}, ValueError, r"^block_size: expected at least 1 byte"),
    ({"block_size": "1MB"}, TypeError, r"^block_size: expected a number of bytes"),
    ({"block_size": True}, TypeError, r"^block_size: expected a number of bytes"),
    ({"dU": "e_umag"}, TypeError, r"^unknown option\(s\) dU; expected some of format"),
    ({"u": 3}, TypeError, r"^u: expected a column name"),
    ({"threads": 0}, ValueError, r"^threads: expected a whole number"),
])
def test_the_options_of_a_run_are_checked_before_any_task(tmp_path, options, error, match):
    # A file that would be cut into blocks: its options are checked all the same.
    source = tmp_path / "in.csv"
    source.write_text("u,g,r,i\n" + "16.5,15.2,14.7,14.5\n" * 5000)
    options = dict(options)
    options.setdefault("block_size", 4096)
    with pytest.raises(error, match=match):
        quelmar.dask.transform_files([source], tmp_path, compute=False, **options)
    assert sorted(os.listdir(tmp_path)) == ["in.csv"]


def test_two_runs_writing_one_output_at_once_share_only_the_rename(make_catalogue, quelmar_batch,
                                                                    tmp_path):
    import threading

    import dask

    source = tmp_path / "in.csv"
    catalogue(make_catalogue, source, 60000, 0)
    out = tmp_path / "out"
    out.mkdir()
    results, errors = [], []

    def one_run(kind):
        try:
            # Text cut in blocks, and the same file whole, at once.
            results.append(quelmar.dask.transform_files(
                [source], out, block_size=(1 << 20) if kind == "blocks" else None))
        except BaseException as error:  # noqa: BLE001 - the test reports it below
            errors.append(error)

    with dask.config.set(scheduler="threads", num_workers=4):
        runs = [threading.Thread(target=one_run, args=(kind,))
                for kind in ("blocks", "whole", "blocks")]
        for run in runs:
            run.start()
        for run in runs:
            run.join(timeout=120)
    assert not errors and len(results) == 3
    assert sorted(os.listdir(out)) == ["in.csv"], "nothing of any run is left beside the output"
    with open(out / "in.csv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, str(source), str(tmp_path))


def test_on_one_machine_a_file_is_one_task_on_its_share_of_the_threads(make_catalogue,
                                                                     quelmar_batch, tmp_path):
    # Workers of one machine: no blocks, the file one task on both workers'
    # threads. A worker on another address (another machine): blocks.
    source, out = tmp_path / "big.csv", tmp_path / "out"
    catalogue(make_catalogue, source, 400000, 0)  # 37 MB: cut when shared by machines
    out.mkdir()

    def tasks_of(work):
        graph = dict(work.__dask_graph__())
        return {re.sub(r"-[0-9a-f]{32}(-\d+)+$", "", key): task for key, task in graph.items()}

    client, processes = start_cluster(str(tmp_path), 2)
    try:
        [work] = quelmar.dask.transform_files([source], out, compute=False)
        tasks = tasks_of(work)
        assert list(tasks) == ["quelmar-transform-file"]
        # The task's options, as Dask holds a dict among a task's arguments.
        assert [dict(arg[1])["threads"] for arg in tasks["quelmar-transform-file"]
                if isinstance(arg, tuple) and arg[0] is dict] == [2]
        processes.append(start_worker(str(tmp_path), "elsewhere", host="127.0.0.2"))
        client.wait_for_workers(3, timeout=60)
        [work] = quelmar.dask.transform_files([source], out, compute=False)
        assert "quelmar-transform-block" in tasks_of(work)
        summary = client.compute(work).result(timeout=120)
    finally:
        stop_cluster(client, processes)
    assert summary.rows == 400000 and leftovers(out) == []
    with open(out / "big.csv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, str(source), str(tmp_path))


MiB = 2**20


@pytest.mark.parametrize("size, block_size, share, blocks", [
    (20 * MiB, 64 * MiB, 4, 1),  # too small to share: one task
    (1 * MiB, 64000, 4, 17),  # a small block size is the caller's to choose
    (100 * MiB, 64 * MiB, 1, 2),  # the only task slot: cut by block size alone
    (100 * MiB, 256 * MiB, 4, 12),  # four blocks a worker, but none under 8 MiB
    (370 * MiB, 64 * MiB, 4, 16),  # six by size, raised to four blocks a worker
    (2000 * MiB, 64 * MiB, 4, 32),  # 32 by size, a multiple of four
    (40 * MiB, 64 * MiB, 8, 5),  # no block under 8 MiB
])
def test_a_large_file_is_cut_to_keep_every_worker_busy(size, block_size, share, blocks):
    from quelmar._file_tasks import block_count

    assert block_count(size, block_size, share) == blocks


@pytest.mark.parametrize("quoted", [False, True])
def test_blocks_written_again_after_the_output_is_in_place_change_nothing(
        make_catalogue, quelmar_batch, tmp_path, quoted):
    # A worker that dies after a file's finish took with it the results of
    # the block writes it ran; Dask runs those writes and the finish again,
    # from the results the other workers still hold. Played here on Dask's
    # synchronous scheduler.
    import dask
    from dask.optimization import cull

    source, outputs = tmp_path / "big.csv", tmp_path / "out"
    outputs.mkdir()
    if quoted:
        quoted_catalogue(source, 60000)
    else:
        catalogue(make_catalogue, source, 60000, 0)
    [work] = quelmar.dask.transform_files([source], outputs, compute=False, block_size=1 << 18)
    graph = dict(work.__dask_graph__())
    writes = [key for key in graph if str(key).startswith("quelmar-write-block-")]
    [finish] = [key for key in graph if str(key).startswith("quelmar-join-")]
    assert len(writes) > 2
    keys = [key for key in graph if key != work.key]
    held = dict(zip(keys, dask.get(cull(graph, [finish])[0], keys)))

    def run_again(key):  # from what is held, as the scheduler does
        held[key] = dask.get(cull(dict(held, **{key: graph[key]}), [key])[0], key)
        return held[key]

    expected = batch_bytes(quelmar_batch, str(source), str(tmp_path))
    for key in writes[1::2]:
        run_again(key)
    again = run_again(finish)
    with open(outputs / "big.csv", "rb") as f:
        assert f.read() == expected
    ended = dask.get(dict(held, **{work.key: graph[work.key]}), work.key)
    assert again.rows == ended.rows == 60000
    assert leftovers(outputs) == [], "nothing left beside the output once the run ends"


@pytest.mark.parametrize("held, quoted", [("quelmar-blocks-", True),
                                          ("quelmar-summaries-", False),
                                          ("quelmar-transform-block-", False),
                                          ("quelmar-transform-block-", True)])
def test_the_worker_holding_a_files_plan_killed_changes_nothing(make_catalogue, quelmar_batch,
                                                                 tmp_path, held, quoted):
    # held: the key whose holder dies, the blocks' plan (every block task
    # of a file with line breaks inside quotes needs it), the blocks'
    # summaries (every writing task needs them) or a block's output bytes,
    # not yet written.
    inputs, outputs = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    outputs.mkdir()
    if quoted:
        quoted_catalogue(inputs / "big.csv", 400000)
    else:
        catalogue(make_catalogue, inputs / "big.csv", 400000, 0)
    client, processes = start_cluster(str(tmp_path), 2)
    try:
        work = quelmar.dask.transform_files([inputs / "big.csv"], outputs, compute=False,
                                            block_size=1 << 20)
        future = client.compute(work)[0]
        holder, deadline = None, time.monotonic() + 60
        while holder is None and time.monotonic() < deadline and not future.done():
            found = [v for k, v in client.who_has().items() if str(k).startswith(held) and v]
            holder = found[0][0] if found else None
            time.sleep(0.002)
        assert holder is not None, f"no {held} key was held while the run went on"
        name = client.scheduler_info()["workers"][holder]["name"]
        os.killpg(processes[1 + int(name.split("-")[1])].pid, signal.SIGKILL)
        summary = future.result(timeout=120)
    finally:
        stop_cluster(client, processes)
    assert summary.rows == 400000
    assert leftovers(outputs) == [], "nothing partial left"
    with open(outputs / "big.csv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, str(inputs / "big.csv"), str(tmp_path))


def test_block_tasks_run_again_after_the_file_is_whole_change_nothing(make_catalogue,
                                                                     quelmar_batch, tmp_path):
    # What a worker's death after the finish leaves the scheduler to do: the
    # finish and a block's write run again, the other blocks' writes done
    # (their results kept). The write must not start a new temporary output
    # that the finish would rename over the whole file.
    inputs, outputs = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    outputs.mkdir()
    catalogue(make_catalogue, inputs / "big.csv", 200000, 0)
    client, processes = start_cluster(str(tmp_path), 2)
    try:
        work = quelmar.dask.transform_files([inputs / "big.csv"], outputs, compute=False,
                                            block_size=1 << 20)
        first = client.compute(work)[0]
        assert first.result(timeout=120).rows == 200000
        run = re.search(r"-([0-9a-f]{32})-", str(work[0].key)).group(1)
        del first
        deadline = time.monotonic() + 30
        while any(run in str(key) for key in client.who_has()) and time.monotonic() < deadline:
            time.sleep(0.05)  # the run's results released: the tasks below run again
        graph = dict(work[0].dask)
        writes = sorted((key for key in graph if str(key).startswith("quelmar-write-block-")),
                        key=lambda key: int(str(key).rsplit("-", 1)[1]))
        assert len(writes) > 3
        graph.update(dict.fromkeys(writes[1:], True))  # written, their results kept
        again = client.get(graph, work[0].key, sync=True)
    finally:
        stop_cluster(client, processes)
    assert again.rows == 200000 and leftovers(outputs) == []
    with open(outputs / "big.csv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, str(inputs / "big.csv"), str(tmp_path))


def test_every_cut_of_a_block_read_ahead_reads_as_the_file_does_or_says_not(quelmar_batch,
                                                                            tmp_path):
    # A table of quoted commas, quotes and line breaks, CR LF ends and blank
    # lines, cut in two at every byte: the second block read ahead of the
    # quoting before it either reads alike from its true state (the two
    # blocks' bytes are then quelmar-batch's), or says it does not.
    from quelmar import _engine as engine

    source, output = str(tmp_path / "t.csv"), str(tmp_path / "out.csv")
    quoted_catalogue(source, 40)
    expected = batch_bytes(quelmar_batch, source, str(tmp_path))
    size, overrides = os.path.getsize(source), [None] * 8
    head, quoted_breaks = engine.probe_text_head(source, None, None, overrides, output)
    assert quoted_breaks
    alike = 0
    for cut in range(1, size):
        true_state = engine.scan_text_block(source, 0, cut, None)[0][0]
        first = engine.transform_text_block_ahead(source, head, 0, cut, output, None, None,
                                                  overrides)
        second = engine.transform_text_block_ahead(source, head, cut, size, output, None, None,
                                                   overrides)
        assert first[0]["reads_alike"] == [True] * 4, "the file's start has one reading"
        if second[0]["reads_alike"][true_state]:
            alike += 1
            assert bytes(first[1]) + bytes(second[1]) == expected, cut
    # Only cuts inside the two quoted fields with a line break (and within
    # the record after such a break) read otherwise.
    assert alike > 0.8 * size


def test_a_file_read_ahead_in_blocks_gives_quelmar_batchs_bytes_or_message(make_catalogue,
                                                                            quelmar_batch,
                                                                            tmp_path):
    # Default scheduler. Line breaks inside quotes only after the first MiB
    # of rows (the blocks are read ahead, some cut inside such fields: the
    # file goes whole); a quote opened halfway and never closed (the message
    # names the file's line, as quelmar-batch's does).
    plain = tmp_path / "plain.csv"
    catalogue(make_catalogue, plain, 60000, 0)
    rows = plain.read_text().splitlines()
    late_breaks = tmp_path / "late-breaks.csv"
    late_breaks.write_text("\n".join(["name," + rows[0]] + [
        (f'"star {k}\n{"notes, " * 30}"' if k > 30000 else f"star {k}") + "," + row
        for k, row in enumerate(rows[1:])]) + "\n")
    open_quote = tmp_path / "open-quote.csv"
    open_quote.write_text("\n".join(rows[:30000] + ['"open,1,2,3'] + rows[30000:]) + "\n")
    outputs = tmp_path / "out"
    outputs.mkdir()
    quelmar.dask.transform_files([late_breaks], outputs, block_size=256000)
    with open(outputs / "late-breaks.csv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, str(late_breaks), str(tmp_path))
    message = subprocess.run([quelmar_batch, "--no-progress", str(open_quote), "-o", os.devnull],
                             capture_output=True, text=True).stderr.strip()
    assert "line 30001: " in message
    with pytest.raises(ValueError) as raised:
        quelmar.dask.transform_files([open_quote], outputs, block_size=256000)
    assert str(raised.value) == f"{open_quote}: " + message.removeprefix("quelmar-batch: ")
    assert leftovers(outputs) == []


def test_a_failed_or_interrupted_run_cancels_its_tasks_and_leaves_nothing(make_catalogue,
                                                                         quelmar_batch, tmp_path):
    inputs, outputs = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    outputs.mkdir()
    for k in range(3):
        catalogue(make_catalogue, inputs / f"part-{k}.csv", 600000, k)
    (inputs / "bad.csv").write_text("u,g,r,i\n16.5,15.2,14.7,14.5\n\"open,1,2,3\n")
    client, processes = start_cluster(str(tmp_path), 2)
    try:
        with pytest.raises(ValueError, match=r"bad\.csv: line 3: the input ends inside a quoted"):
            quelmar.dask.transform_files(sorted(inputs.glob("*.csv")), outputs,
                                         block_size=1 << 20)
        assert leftovers(outputs) == [], "nothing partial once the failure is raised"
        # The client interrupted (Ctrl-C) while the tasks run: the same.
        (inputs / "bad.csv").unlink()
        scheduler_file = tmp_path / "scheduler.json"
        script = ("import glob, sys, quelmar.dask\n"
                  "from distributed import Client\n"
                  f"client = Client(scheduler_file={str(scheduler_file)!r})\n"
                  "try:\n"
                  f"    quelmar.dask.transform_files({str(inputs / '*.csv')!r}, "
                  f"{str(outputs)!r}, block_size=1 << 20)\n"
                  "except KeyboardInterrupt:\n"
                  "    sys.exit(3)\n")
        process = subprocess.Popen([sys.executable, "-c", script], stderr=subprocess.PIPE,
                                   text=True, env=dict(os.environ, PYTHONPATH=PACKAGE))
        deadline = time.monotonic() + 60
        while not leftovers(outputs) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.005)
        assert leftovers(outputs), "the run did not start"
        process.send_signal(signal.SIGINT)
        errors = process.communicate(timeout=120)[1]
        assert process.returncode == 3
        assert errors == "", "the interrupt is the one exception, caught: nothing else printed"
        assert leftovers(outputs) == [], "nothing partial once the interrupt is raised"
        # An immediate re-run meets nothing of the runs before it; its
        # progress counts the inputs' bytes as each file is complete.
        reports = []
        summaries = quelmar.dask.transform_files(sorted(inputs.glob("*.csv")), outputs,
                                                 block_size=1 << 20,
                                                 progress=lambda *report: reports.append(report))
    finally:
        stop_cluster(client, processes)
    assert len(summaries) == 3 and leftovers(outputs) == []
    sizes = [os.path.getsize(path) for path in sorted(inputs.glob("*.csv"))]
    assert reports[0] == (0, sum(sizes), "bytes") and reports[-1][:2] == (sum(sizes),) * 2
    assert len(reports) == 4 and [r[0] for r in reports] == sorted(r[0] for r in reports)
    for k in range(3):
        with open(outputs / f"part-{k}.csv", "rb") as f:
            assert f.read() == batch_bytes(quelmar_batch, str(inputs / f"part-{k}.csv"),
                                           str(tmp_path))


def test_a_worker_without_quelmar_is_named(tmp_path):
    client, processes = start_cluster(str(tmp_path), 1, package_path="")
    try:
        with pytest.raises(RuntimeError, match=r"worker tcp://127\.0\.0\.1:\d+ cannot import "
                                               r"quelmar: install"):
            quelmar.dask.transform_files(["tests/data/vizier_sample.tsv"], tmp_path)
        import dask.dataframe as dd
        import pandas as pd
        frame = pd.DataFrame({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5]})
        with pytest.raises(RuntimeError, match=r"worker tcp://127\.0\.0\.1:\d+ cannot import "
                                               r"quelmar: install"):
            quelmar.dask.transform(dd.from_pandas(frame, npartitions=1))
        # The delayed work, computed by the caller, every way it may be.
        import dask

        computes = [lambda tasks: dask.compute(*tasks), lambda tasks: tasks[0].compute(),
                    lambda tasks: client.gather(client.compute(tasks)),
                    lambda tasks: client.persist(tasks)]
        for compute in computes:
            tasks = quelmar.dask.transform_files(["tests/data/vizier_sample.tsv"], tmp_path,
                                                 compute=False)
            started = time.monotonic()
            with pytest.raises(RuntimeError, match=r"worker tcp://127\.0\.0\.1:\d+ cannot "
                                                   r"import quelmar: install .*python3-quelmar"
                                                   r".*pip install quelmar"):
                compute(tasks)
            assert time.monotonic() - started < 10
    finally:
        stop_cluster(client, processes)


def test_a_worker_joining_without_quelmar_is_named_though_the_others_passed(tmp_path):
    # The workers found to import quelmar are not asked again: one that
    # joins later still is.
    sample = os.path.abspath("tests/data/vizier_sample.tsv")
    client, processes = start_cluster(str(tmp_path), 1)
    try:
        quelmar.dask.transform_files([sample], tmp_path)
        processes.append(start_worker(str(tmp_path), "late", package_path=""))
        client.wait_for_workers(2, timeout=60)
        late = [address for address, info in client.scheduler_info()["workers"].items()
                if info["name"] == "late"]
        with pytest.raises(RuntimeError, match=rf"^Dask worker {re.escape(late[0])} cannot "
                                               r"import quelmar"):
            quelmar.dask.transform_files([sample], tmp_path)
    finally:
        stop_cluster(client, processes)


def test_an_interrupted_run_stops_a_whole_file_task_at_once(make_catalogue, tmp_path):
    # The file whole, one task: the interrupt stops it mid-file (a task
    # left to end would put its output in place), and leaves nothing.
    source, out = tmp_path / "big.csv", tmp_path / "out"
    catalogue(make_catalogue, source, 3000000, 0)
    out.mkdir()
    client, processes = start_cluster(str(tmp_path), 1)
    try:
        script = ("import sys, time, quelmar.dask\n"
                  "from distributed import Client\n"
                  f"client = Client(scheduler_file={str(tmp_path / 'scheduler.json')!r})\n"
                  "try:\n"
                  f"    quelmar.dask.transform_files([{str(source)!r}], {str(out)!r})\n"
                  "except KeyboardInterrupt:\n"
                  "    print(time.monotonic(), flush=True)\n"
                  "    sys.exit(3)\n")
        process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                   text=True, env=dict(os.environ, PYTHONPATH=PACKAGE))
        deadline = time.monotonic() + 60
        while not leftovers(out) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.002)
        assert leftovers(out), "the run did not start"
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        stopped_at = float(process.communicate(timeout=60)[0])
        assert process.returncode == 3
        assert stopped_at - sent < 5, f"{stopped_at - sent:.2f} s after the interrupt"
        assert os.listdir(out) == [], "stopped before its end, nothing left"
        assert list(client.run(quelmar.dask._running_keys).values()) == [[]], \
            "the interrupt returned once the task had ended"
    finally:
        stop_cluster(client, processes)


@pytest.mark.parametrize("block_size", [1, 2, 7])
def test_blocks_of_a_few_bytes_give_quelmar_batchs_bytes(quelmar_batch, tmp_path, block_size):
    source = os.path.abspath("tests/data/vizier_sample.tsv")
    work = quelmar.dask.transform_files([source], tmp_path, block_size=block_size, compute=False)
    assert len(block_tasks(work)) > 1, "cut into blocks"
    quelmar.dask.transform_files([source], tmp_path, block_size=block_size)
    with open(tmp_path / "vizier_sample.tsv", "rb") as f:
        assert f.read() == batch_bytes(quelmar_batch, source, str(tmp_path)), "one head"


def test_a_fits_table_written_as_votable_is_one_task_as_quelmar_batch_writes_it(
        make_catalogue, quelmar_batch, tmp_path):
    # Row ranges are FITS rows: a table that becomes a VOTable goes whole.
    source = tmp_path / "stars.fits"
    subprocess.run([make_catalogue, "3000", "--fits", source], check=True)
    work = quelmar.dask.transform_files([source], lambda _: str(tmp_path / "stars.vot"),
                                        compute=False, block_size=2880)
    assert block_tasks(work, "rows") == []
    quelmar.dask.transform_files([source], lambda _: str(tmp_path / "stars.vot"), block_size=2880)
    subprocess.run([quelmar_batch, "--no-progress", source, "-o", tmp_path / "expected.vot"],
                   check=True, capture_output=True)
    assert (tmp_path / "stars.vot").read_bytes() == (tmp_path / "expected.vot").read_bytes()


def output_inputs(make_catalogue, folder):
    """A text file cut in blocks of 64 bytes and a FITS table in row ranges
    of 2880 bytes, and the runs of every front end that writes outputs."""
    shutil.copy("tests/data/vizier_sample.tsv", folder / "stars.tsv")
    subprocess.run([make_catalogue, "300", "--fits", folder / "stars.fits"], check=True)
    return [("transform_files whole", "stars.tsv", dict(block_size=None)),
            ("transform_files blocks", "stars.tsv", dict(block_size=64)),
            ("transform_files rows", "stars.fits", dict(block_size=2880)),
            ("transform_file", "stars.tsv", None), ("quelmar-batch -o", "stars.fits", None)]


def run_to(quelmar_batch, folder, kind, name, options, output):
    if kind == "quelmar-batch -o":
        run = subprocess.run([quelmar_batch, "--no-progress", str(folder / name), "-o", output],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise PermissionError(run.stderr)
    elif kind == "transform_file":
        quelmar.transform_file(folder / name, output)
    else:
        quelmar.dask.transform_files([folder / name], lambda _: output, **options)


def test_every_path_writes_through_a_link_and_keeps_the_files_mode(make_catalogue, quelmar_batch,
                                                                    tmp_path):
    for kind, name, options in output_inputs(make_catalogue, tmp_path):
        if options is not None and options["block_size"]:
            work = quelmar.dask.transform_files([tmp_path / name], tmp_path / "cut", compute=False,
                                                **options)
            assert block_tasks(work, "rows" if name.endswith(".fits") else "block"), kind
        folder = tmp_path / kind.replace(" ", "-")
        folder.mkdir()
        target, link = folder / "private" / name, folder / name
        target.parent.mkdir()
        target.write_bytes(b"old")
        os.chmod(target, 0o600)
        os.symlink(os.path.join("private", name), link)
        run_to(quelmar_batch, tmp_path, kind, name, options, str(link))
        assert os.readlink(link) == os.path.join("private", name), kind
        assert os.stat(target).st_mode & 0o777 == 0o600, kind
        assert target.read_bytes() != b"old" and b"Completed" in target.read_bytes(), kind
        assert sorted(os.listdir(folder)) == ["private", name], kind
        assert os.listdir(target.parent) == [name], kind


def test_a_read_only_output_is_refused_by_every_path(make_catalogue, quelmar_batch, tmp_path):
    # As a user who is not root (root may write any file): in a folder they
    # may write, a file of mode 0444 stays as it is, as open() refuses it.
    import json
    import tempfile

    folder = tempfile.mkdtemp(prefix="quelmar-read-only-")
    try:
        os.chmod(folder, 0o777)
        kinds = output_inputs(make_catalogue, pathlib.Path(folder))
        for _, name, _ in kinds:
            os.chmod(os.path.join(folder, name), 0o644)
        script = f"""
import json, os, pathlib, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import test_dask_files as t
folder, seen = pathlib.Path({folder!r}), {{}}
for kind, name, options in {kinds!r}:
    output = folder / ("out-" + kind.replace(" ", "-") + "-" + name)
    output.write_bytes(b"old")
    os.chmod(output, 0o444)
    try:
        t.run_to({quelmar_batch!r}, folder, kind, name, options, str(output))
        seen[kind] = "written"
    except PermissionError as error:
        seen[kind] = str(error)
    seen[kind + " left"] = output.read_bytes() == b"old", sorted(
        n for n in os.listdir(folder) if n.startswith("."))
print(json.dumps(seen))
"""
        user = {} if os.geteuid() != 0 else {"user": 65534, "group": 65534}
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                             cwd=folder, timeout=120, env=dict(os.environ, PYTHONPATH=PACKAGE),
                             **user)
        assert run.returncode == 0, run.stderr[-3000:]
        seen = json.loads(run.stdout)
        for kind, _, _ in kinds:
            assert "Permission denied" in seen[kind] and "out-" in seen[kind], (kind, seen[kind])
            assert seen[kind + " left"] == [True, []], kind
    finally:
        shutil.rmtree(folder)


def test_a_failed_input_names_its_file_and_leaves_nothing(tmp_path):
    (tmp_path / "bad.csv").write_text("u,g,r,i\n16.5,15.2,14.7,14.5\n\"open,1,2,3\n")
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match=r"bad\.csv: line 3: the input ends inside a quoted"):
        quelmar.dask.transform_files([tmp_path / "bad.csv"], out)
    assert os.listdir(out) == []


def test_transform_file_returns_the_summary_and_keeps_pythons_signals(tmp_path):
    before = signal.getsignal(signal.SIGINT)
    summary = quelmar.transform_file("tests/data/skyserver_two_tables.csv", tmp_path / "o.csv")
    assert signal.getsignal(signal.SIGINT) is before
    assert (summary.rows, summary.completed) == (3, 3)
    assert summary.tables_copied == ("line 9 (no column for the u' magnitude)",)
    assert str(summary).endswith("copied unchanged: the table at line 9 (no column for the u' "
                                 "magnitude)")
    with pytest.raises(ValueError, match='^u="x": the input has no such column'):
        quelmar.transform_file("tests/data/skyserver_two_tables.csv", tmp_path / "p.csv", u="x")
    with pytest.raises(ValueError, match=r"the u' magnitude and the g' magnitude \(u=, g=\)$"):
        quelmar.transform_file("tests/data/skyserver_two_tables.csv", tmp_path / "p.csv", g="u")
    assert sorted(os.listdir(tmp_path)) == ["o.csv"]


@pytest.mark.parametrize("kind, unit", [("csv", "bytes"), ("csv.gz", "bytes"), ("fits", "rows")])
def test_transform_file_reports_its_progress_to_the_end(make_catalogue, tmp_path, kind, unit):
    source = tmp_path / f"big.{kind}"
    if kind == "fits":  # rows go fast: enough of them to last several reports
        subprocess.run([make_catalogue, "3000000", "--fits", source], check=True)
    else:
        catalogue(make_catalogue, tmp_path / "big.csv", 1000000, 0)
        if kind == "csv.gz":
            subprocess.run(["gzip", "-1", tmp_path / "big.csv"], check=True)
    reports = []
    summary = quelmar.transform_file(source, tmp_path / f"out.{kind.split('.')[0]}", threads=1,
                                     progress=lambda *report: reports.append(report))
    assert len(reports) >= 2, "reports while the run goes, and one at its end"
    assert {report[2] for report in reports} == {unit}
    done = [report[0] for report in reports]
    assert done == sorted(done)
    whole = summary.rows if unit == "rows" else os.path.getsize(source)
    assert reports[-1][:2] == (whole, whole)


def test_a_progress_function_that_raises_stops_the_run(make_catalogue, tmp_path):
    catalogue(make_catalogue, tmp_path / "big.csv", 1000000, 0)
    out = tmp_path / "out"
    out.mkdir()

    def cancel(done, total, unit):
        raise RuntimeError("cancelled by the caller")

    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        quelmar.transform_file(tmp_path / "big.csv", out / "o.csv", threads=1, progress=cancel)
    assert os.listdir(out) == []
    with pytest.raises(TypeError, match="^progress: expected True, False, None or a callable"):
        quelmar.transform_file(tmp_path / "big.csv", out / "o.csv", progress="yes")


def test_transform_files_reports_the_progress_of_every_file(tmp_path):
    sources = ["tests/data/vizier_sample.tsv", "tests/data/skyserver_two_tables.csv"]
    sizes = [os.path.getsize(source) for source in sources]
    reports = []
    quelmar.dask.transform_files(sources, tmp_path, progress=lambda *r: reports.append(r))
    assert reports[0] == (0, sum(sizes), "bytes") and reports[-1] == (sum(sizes),) * 2 + ("bytes",)
    assert sorted(r[0] for r in reports[1:-1]) in ([], [sizes[0]], [sizes[1]])

    def cancel(done, total, unit):
        if done:
            raise RuntimeError("cancelled by the caller")

    (tmp_path / "none").mkdir()
    with pytest.raises(RuntimeError, match="^cancelled by the caller$"):
        quelmar.dask.transform_files(sources, tmp_path / "none", progress=cancel)
    assert leftovers(tmp_path / "none") == [], "complete files only, nothing partial"
    with pytest.raises(TypeError, match="^progress: a run of compute=False"):
        quelmar.dask.transform_files(sources, tmp_path, progress=True, compute=False)


def test_progress_true_draws_a_tqdm_bar(tmp_path, capsys):
    pytest.importorskip("tqdm")
    quelmar.transform_file("tests/data/skyserver_two_tables.csv", tmp_path / "o.csv",
                           progress=True)
    bar = capsys.readouterr().err
    assert "skyserver_two_tables.csv: 100%" in bar and "B/" in bar


@pytest.mark.parametrize("kind", ["csv", "fits"])
def test_an_interrupt_stops_transform_file_at_once_and_leaves_nothing(make_catalogue, tmp_path,
                                                                      kind):
    # A real SIGINT to a real Python process, as Ctrl-C or a notebook's
    # "Interrupt kernel" sends it, while the engine runs with the GIL released.
    source = tmp_path / f"big.{kind}"
    if kind == "fits":
        subprocess.run([make_catalogue, "4000000", "--fits", source], check=True)
    else:
        catalogue(make_catalogue, source, 3000000, 0)
    out = tmp_path / "out"
    out.mkdir()
    (out / f"stars.{kind}").write_text("old\n")
    script = ("import sys, time, quelmar\n"
              "try:\n"
              f"    quelmar.transform_file({str(source)!r}, {str(out / f'stars.{kind}')!r}, threads=1)\n"
              "except KeyboardInterrupt:\n"
              "    print(time.monotonic(), flush=True)\n"
              "    sys.exit(3)\n")
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONPATH=PACKAGE))
    deadline = time.monotonic() + 30
    while not leftovers(out) and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.005)  # until the run writes its temporary file
    assert leftovers(out), f"the run did not start (exit status {process.poll()})"
    time.sleep(0.05)  # well inside the run: a FITS one lasts about 0.4 s from here
    sent = time.monotonic()
    process.send_signal(signal.SIGINT)
    stopped_at = float(process.communicate(timeout=30)[0])
    assert process.returncode == 3, "KeyboardInterrupt is raised"
    assert stopped_at - sent < 0.5, f"{stopped_at - sent:.2f} s after the interrupt"
    assert sorted(os.listdir(out)) == [f"stars.{kind}"], "the temporary file is removed"
    assert (out / f"stars.{kind}").read_text() == "old\n", "the earlier output is kept"


def test_the_engines_error_is_there_before_any_run():
    # A fresh interpreter: the class exists before a run has failed, so that
    # `except` clauses naming it work on the first error of any kind.
    result = subprocess.run([sys.executable, "-c", "import quelmar, quelmar._engine as e; "
                             "print(e.CatalogueError is quelmar.CatalogueError and issubclass(e.CatalogueError, ValueError))"],
                            capture_output=True, text=True)
    assert result.stdout.strip() == "True", result.stderr
    with pytest.raises(TypeError):
        quelmar.transform_file(3, "x.csv")


def test_file_errors_are_the_oserrors_pythons_own_functions_raise(tmp_path):
    sample = "tests/data/skyserver_sample.csv"
    cases = [(tmp_path / "missing.csv", tmp_path / "o.csv", FileNotFoundError, "missing.csv"),
             (sample, tmp_path / "no-folder" / "o.csv", FileNotFoundError, "o.csv"),
             (sample, tmp_path, IsADirectoryError, str(tmp_path))]
    for source, destination, error, named in cases:
        with pytest.raises(error) as raised:
            quelmar.transform_file(source, destination)
        assert raised.value.filename.endswith(named) and raised.value.errno
    with pytest.raises(FileNotFoundError):
        quelmar.dask.transform_files([tmp_path / "missing.csv"], tmp_path)
    assert sorted(os.listdir(tmp_path)) == []


@pytest.mark.parametrize("arguments", [
    ["tests/data/skyserver_two_tables.csv"],
    ["--format", "tsv", "tests/data/vizier_sample.tsv"],
    ["tests/data/missing.csv"],
    ["--bogus"],
    ["--version"],
])
def test_python_m_quelmar_batch_is_quelmar_batch(quelmar_batch, arguments):
    ours = subprocess.run([sys.executable, "-m", "quelmar.batch", "--no-progress", *arguments],
                          capture_output=True, env=dict(os.environ, PYTHONPATH=PACKAGE))
    theirs = subprocess.run([quelmar_batch, "--no-progress", *arguments], capture_output=True)
    assert (ours.returncode, ours.stdout, ours.stderr) == \
        (theirs.returncode, theirs.stdout, theirs.stderr)
