#!/usr/bin/env python3
"""One large CSV file on the cores it is given, side by side in one run:
quelmar.dask.transform_files on a LocalCluster of as many single-threaded
worker processes as the process may use cores, in blocks asked for (an
eighth of the file: cut as on workers of several machines) and as it runs
by default on one machine's workers (one task on all their threads), and
quelmar-batch --threads of that many, in interleaved rounds, each run into
a fresh folder after sync; the fastest of each is kept, and every Dask
output is checked to be quelmar-batch's, byte for byte. Pin it to the cores
to compare on (run_benchmark.sh --one-file does: taskset -c 0-1, 0-3).

Usage: one_file_benchmark.py ROWS ROUNDS QUELMAR_BATCH MAKE_CATALOGUE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def main(rows, rounds, batch, make):
    from distributed import Client, LocalCluster

    import quelmar.dask

    cores = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="quelmar-one-file-")
    try:
        source = os.path.join(work, "survey.csv")
        with open(source, "w") as out:
            subprocess.run([make, str(rows)], stdout=out, check=True)
        expected = os.path.join(work, "expected.csv")
        subprocess.run([batch, "--no-progress", source, "-o", expected], check=True,
                       capture_output=True)
        out = os.path.join(work, "out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            subprocess.run(["sync"], check=True)

        block_size = os.path.getsize(source) // 8 + 1
        batch_times, dask_times, default_times = [], [], []
        with LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster):
            def batch_run():
                subprocess.run([batch, "--no-progress", "--threads", str(cores), source, "-o",
                                os.path.join(out, "survey.csv")], check=True, capture_output=True)

            runs = [(batch_run, batch_times),
                    (lambda: quelmar.dask.transform_files([source], out, block_size=block_size),
                     dask_times),
                    (lambda: quelmar.dask.transform_files([source], out), default_times)]
            for round in range(rounds):
                # Each round starts with the next one: none always follows
                # another (the memory a run frees is slower for the next).
                for run, times in runs[round % 3:] + runs[:round % 3]:
                    fresh()
                    start = time.perf_counter()
                    run()
                    times.append(time.perf_counter() - start)
                    with open(os.path.join(out, "survey.csv"), "rb") as a, \
                            open(expected, "rb") as b:
                        assert a.read() == b.read(), "the output is not quelmar-batch's"
        size = os.path.getsize(source)
        best_batch, best_dask, best_default = min(batch_times), min(dask_times), min(default_times)
        print(f"{cores} cores (of {os.cpu_count()}); one CSV file of {rows:,} rows "
              f"({size / 1e6:.0f} MB); fastest of {rounds} interleaved rounds")
        print(f"  quelmar-batch --threads {cores}      {best_batch:6.3f} s")
        print(f"  transform_files, blocks of 1/8   {best_dask:6.3f} s   "
              f"{best_dask / best_batch:.2f}x")
        print(f"  transform_files, by default      {best_default:6.3f} s   "
              f"{best_default / best_batch:.2f}x (goal at most 1.25x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4])
