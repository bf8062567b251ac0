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
import re
import subprocess
import sys
import tempfile

# Stages of the transforming thread, by the functions that do them. The
# number reading, the equations and the number writing are inlined into the
# record loop, so each sampled instruction is put in the stage of the
# function it was inlined from (perf annotate names it).
STAGES = [
    ("splitting", ("RecordSplitter", "SpecialBytes", "specialBytes", "avx2Masks", "endOfFields",
                   "splitRecord")),
    ("parsing", ("parseEightByteDecimal", "readNumberText", "parseNumberText", "loadUpTo8",
                 "eightDigitsValue", "parseOtherNumberText", "parseShortDecimal", "from_chars",
                 "parseUnsigned", "clipToWorkingBuffer", "roleTexts", "transformInputTexts",
                 "transformReadAheadTexts", "transformTextsOfLayouts", "parseDecimalOfLayout")),
    ("computing", ("transformUsable", "transformMagnitudes", "propagateUncertainties",
                   "transformStar", "sumOfStored", "keptOrZero", "takesBlueRcIcEquation",
                   "givenUncertainty", "isUsableMagnitude", "rejectedStar")),
    ("formatting the eighteen results", ("writeThreeDecimals", "nearestInteger",
                                         "writeOtherThreeDecimals", "writeResultCell",
                                         "valueIn", "isAbsentResult", "signbit")),
    ("assembling the row (its own fields, the status)", ("ByteBuffer", "appendInputFields",
                                                          "transformRecords", "countStar")),
]
OTHER = "other (transforming thread)"
# A function's name as annotate heads the instructions inlined from it.
_CONTEXT = re.compile(r"^\s+:\s+\d+\s+([A-Za-z_][\w:<>~,]*)\(.*\):\s*$")
_SAMPLE = re.compile(r"^\s+(\d+\.\d+)\s+:\s+[0-9a-f]+:")


def stage_of(name):
    for stage, names in STAGES:
        if any(part in name for part in names):
            return stage
    return None


def split_by_inlining(data, symbol, period):
    """symbol's samples (period ns in all) shared among the stages of the
    functions inlined into it."""
    text = subprocess.run(["perf", "annotate", "-i", data, "--stdio", "-s", symbol],
                          capture_output=True, text=True).stdout
    outer = stage_of(symbol) or OTHER
    context = outer
    shares = collections.Counter()
    for line in text.splitlines():
        sample = _SAMPLE.match(line)
        if sample:
            shares[context] += float(sample.group(1))
            continue
        named = _CONTEXT.match(line)
        if named:
            context = stage_of(named.group(1)) or outer
    total = sum(shares.values())
    if total <= 0:
        return collections.Counter({outer: period})
    return collections.Counter({stage: period * share / total for stage, share in shares.items()})


def main(batch, catalogue, rows, folder=None):
    rows = int(rows)
    folder = folder or tempfile.mkdtemp()
    data = os.path.join(folder, "stages.perf")
    output = os.path.join(folder, "stages.csv")
    if os.path.exists(output):
        os.remove(output)
    subprocess.run(["perf", "record", "-q", "-e", "task-clock", "-c", "100000", "-o", data, batch,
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
        name = symbol.split("] ", 1)[-1].strip()
        if period > 0.02 * sum(worker[1].values()):
            totals.update(split_by_inlining(data, name, period))
        else:
            totals[stage_of(name) or OTHER] += period
    per_row = lambda ns: ns / rows
    print(f"{rows} rows, --threads 1 (ns per row of CPU time)")
    print(f"| stage | ns per row |")
    print(f"| --- | ---: |")
    for stage, _ in STAGES + [(OTHER, ())]:
        print(f"| {stage} | {per_row(totals[stage]):.0f} |")
    print(f"| transforming thread, all | {per_row(sum(totals.values())):.0f} |")
    others = [t for t in threads if t is not worker and t is not writer]
    reading = sum(sum(t[1].values()) for t in others)
    print(f"| reading and cutting into chunks (main thread, alongside) | {per_row(reading):.0f} |")
    print(f"| writing (writer thread, alongside) | {per_row(sum(writer[1].values())):.0f} |")


if __name__ == "__main__":
    main(*sys.argv[1:])
