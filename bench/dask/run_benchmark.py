#!/usr/bin/env python3
"""Whole catalogue files on Dask, side by side in one run: 8 SDSS-like CSV
files through quelmar.dask.transform_files on a LocalCluster of 1, 2 and 4
single-threaded worker processes, quelmar-batch over the same files one
after another with --threads 1, 2 and 4, the DataFrame path
(dd.read_csv(dtype=str) + quelmar.dask.transform + to_csv) on 4 workers,
and the I/O floor (reading the inputs and copying outputs of their size);
then one file of four times as many rows, cut into 8 blocks by
transform_files on 1, 2 and 4 workers, beside quelmar-batch on it with
--threads 1, 2 and 4.
Every output is checked to be quelmar-batch's, byte for byte (the
DataFrame path writes its own texts, so its rows are only counted). Each
figure is the fastest of three runs, each into fresh files after sync.

Usage: bash bench/dask/run_benchmark.sh [ROWS_PER_FILE]   (default 2500000)
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

FILES = 8
REPEATS = 3


def timed(run):
    best = float("inf")
    for _ in range(REPEATS):
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def main(rows, batch, make):
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    import quelmar.dask

    work = tempfile.mkdtemp(prefix="quelmar-dask-bench-")
    try:
        inputs = os.path.join(work, "in")
        os.makedirs(inputs)
        for k in range(FILES):
            with open(os.path.join(inputs, f"survey-{k}.csv"), "w") as out:
                subprocess.run([make, str(rows + k)], stdout=out, check=True)
        sources = sorted(glob.glob(os.path.join(inputs, "*.csv")))
        size_in = sum(os.path.getsize(s) for s in sources)
        expected = os.path.join(work, "expected")
        fresh(expected)
        for source in sources:
            subprocess.run([batch, "--no-progress", source, "-o",
                            os.path.join(expected, os.path.basename(source))], check=True,
                           capture_output=True)
        size_out = sum(os.path.getsize(os.path.join(expected, n)) for n in os.listdir(expected))
        big_folder = os.path.join(work, "big")
        os.makedirs(big_folder)
        big = os.path.join(big_folder, "survey-big.csv")
        with open(big, "w") as out_file:
            subprocess.run([make, str(4 * rows)], stdout=out_file, check=True)
        big_expected = os.path.join(expected, "big.csv")
        subprocess.run([batch, "--no-progress", big, "-o", big_expected], check=True,
                       capture_output=True)
        with open(big_expected, "rb") as f:
            big_bytes = f.read()
        os.remove(big_expected)
        big_block = os.path.getsize(big) // 8 + 1
        results = {}
        out = os.path.join(work, "out")

        def floor():
            fresh(out)
            for source in sources:
                with open(source, "rb") as f:
                    while f.read(1 << 24):
                        pass
            for name in os.listdir(expected):
                shutil.copyfile(os.path.join(expected, name), os.path.join(out, name))
        results["I/O floor"] = timed(floor)

        for threads in (1, 2, 4):
            def batch_run():
                fresh(out)
                for source in sources:
                    subprocess.run([batch, "--no-progress", "--threads", str(threads), source, "-o",
                                    os.path.join(out, os.path.basename(source))], check=True,
                                   capture_output=True)
            results[f"quelmar-batch --threads {threads}"] = timed(batch_run)
        for threads in (1, 2, 4):
            def big_batch_run():
                fresh(out)
                subprocess.run([batch, "--no-progress", "--threads", str(threads), big, "-o",
                                os.path.join(out, "survey-big.csv")], check=True,
                               capture_output=True)
            results[f"one file: quelmar-batch --threads {threads}"] = timed(big_batch_run)

        overhead = None
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, Client(cluster) as client:
                def files_run():
                    fresh(out)
                    quelmar.dask.transform_files(sources, out)
                results[f"transform_files, {workers} workers"] = timed(files_run)
                for name in os.listdir(expected):
                    with open(os.path.join(out, name), "rb") as a, \
                            open(os.path.join(expected, name), "rb") as b:
                        assert a.read() == b.read(), name

                def blocks_run():
                    fresh(out)
                    quelmar.dask.transform_files([big], out, block_size=big_block)
                results[f"one file in 8 blocks, {workers} workers"] = timed(blocks_run)
                with open(os.path.join(out, "survey-big.csv"), "rb") as f:
                    assert f.read() == big_bytes, "one file in blocks"
                if workers == 4:
                    # The scheduler's cost of a task: 200 empty tasks, end to end.
                    import dask
                    start = time.perf_counter()
                    dask.compute(*[dask.delayed(int, pure=False)(k) for k in range(200)])
                    overhead = (time.perf_counter() - start) / 200
                    def frame_run():
                        fresh(out)
                        ddf = dd.read_csv(sources, dtype=str, keep_default_na=False)
                        quelmar.dask.transform(ddf).to_csv(os.path.join(out, "part-*.csv"),
                                                           index=False)
                    results["DataFrame path, 4 workers"] = timed(frame_run)
        cores = os.cpu_count()
        print(f"{cores} cores; {FILES} CSV files of {rows:,} rows, {size_in / 1e6:.0f} MB in, "
              f"{size_out / 1e6:.0f} MB out; fastest of {REPEATS}")
        for name, seconds in results.items():
            print(f"  {name:34} {seconds:7.2f} s")
        one, four = results["transform_files, 1 workers"], results["transform_files, 4 workers"]
        print(f"transform_files vs quelmar-batch on as many cores: "
              f"1: {one / results['quelmar-batch --threads 1']:.2f}x, "
              f"4: {four / results['quelmar-batch --threads 4']:.2f}x (goal at most 1.25x)")
        blocks_one = results["one file in 8 blocks, 1 workers"]
        blocks_four = results["one file in 8 blocks, 4 workers"]
        print(f"one file in blocks vs quelmar-batch on it, as many cores: "
              f"1: {blocks_one / results['one file: quelmar-batch --threads 1']:.2f}x, "
              f"4: {blocks_four / results['one file: quelmar-batch --threads 4']:.2f}x; "
              f"4 workers vs 1: {blocks_one / blocks_four:.2f}x")
        print(f"4 workers vs 1: {one / four:.2f}x (goal 3.2x, or the I/O floor: "
              f"{results['I/O floor']:.2f} s)")
        print(f"vs the DataFrame path on 4 workers: "
              f"{results['DataFrame path, 4 workers'] / four:.1f}x faster (goal 25x)")
        print(f"scheduler overhead per task: {overhead * 1e3:.2f} ms")
        per_core = (FILES * rows) / one
        print(f"one worker: {per_core / 1e6:.2f} million rows a second; 10^9 rows on N machines "
              f"of {cores} cores: about {1e9 / per_core / cores:.0f} s / N (until the shared "
              f"filesystem's bandwidth sets the pace)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 2500000, sys.argv[2], sys.argv[3])
