#!/usr/bin/python3
"""Where quelmar-batch's time goes on one thread, stage by stage, in ns per
row: perf samples the CPU time of every thread (task-clock, so a sample's
weight is nanoseconds), and each sampled function is put in its stage.

  stage_profile.py QUELMAR_BATCH CATALOGUE.csv ROWS [OUTPUT_DIR]

The transforming thread splits, parses, computes and formats; the reading
thread (the program's main one) reads and finds where chunks of whole
records end; the writer's thread writes. With --threads 1 the three run at
once, so the transforming thread's total is what sets the pace.
"""
import collections
import os
import subprocess
import sys
import tempfile

# Stages of the transforming thread, by the functions that do them (the
# number reading is inline in transformInputTexts, the formatting in
# transformRecords).
STAGES = [
    ("splitting", ("RecordSplitter", "endOfFields", "splitRecord")),
    ("parsing", ("transformInputTexts", "parseOtherNumberText", "parseShortDecimal",
                 "from_chars", "parseUnsigned")),
    ("computing", ("transformUsable", "transformMagnitudes", "propagateUncertainties",
                   "transformStar")),
    ("formatting", ("transformRecords", "writeOtherThreeDecimals", "writeResultCell",
                    "ByteBuffer")),
]


def stage_of(symbol):
    for stage, names in STAGES:
        if any(name in symbol for name in names):
            return stage
    return "other (transforming thread)"


def main(batch, catalogue, rows, folder=None):
    rows = int(rows)
    folder = folder or tempfile.mkdtemp()
    data = os.path.join(folder, "stages.perf")
    output = os.path.join(folder, "stages.csv")
    if os.path.exists(output):
        os.remove(output)
    subprocess.run(["perf", "record", "-q", "-e", "task-clock", "-c", "200000", "-o", data, batch,
                    "--no-progress", "--threads", "1", catalogue, "-o", output], check=True,
                   stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "pid,sym",
                             "-F", "period,pid,sym", "--stdio"], check=True,
                            capture_output=True, text=True).stdout
    by_thread = collections.defaultdict(lambda: collections.Counter())
    for line in report.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or not parts[0].isdigit():
            continue
        period, thread, symbol = int(parts[0]), parts[1], parts[2]
        by_thread[thread][symbol] += period
    threads = list(by_thread.items())
    worker = max(threads, key=lambda t: sum(v for s, v in t[1].items() if "transformRecords" in s))
    writer = max((t for t in threads if t is not worker),
                 key=lambda t: sum(v for s, v in t[1].items() if "copy_folio_from_iter" in s))
    totals = collections.Counter()
    for symbol, period in worker[1].items():
        totals[stage_of(symbol)] += period
    per_row = lambda ns: ns / rows
    print(f"{rows} rows, --threads 1 (ns per row of CPU time)")
    print(f"| stage | ns per row |")
    print(f"| --- | ---: |")
    for stage, _ in STAGES + [("other (transforming thread)", ())]:
        print(f"| {stage} | {per_row(totals[stage]):.0f} |")
    print(f"| transforming thread, all | {per_row(sum(totals.values())):.0f} |")
    others = [t for t in threads if t is not worker and t is not writer]
    reading = sum(sum(t[1].values()) for t in others)
    print(f"| reading and cutting into chunks (main thread, alongside) | {per_row(reading):.0f} |")
    print(f"| writing (writer thread, alongside) | {per_row(sum(writer[1].values())):.0f} |")


if __name__ == "__main__":
    main(*sys.argv[1:])
