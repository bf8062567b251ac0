#!/usr/bin/python3
"""The obvious peer pipelines for the catalogue benchmark, with the same
arithmetic as Quelmar (float32 inputs widened to float64, every stored
result rounded to float32, the r'-i' break on the float32 difference, the
same availability rules), and the comparison of their numbers.

  peer_pipelines.py pandas-csv INPUT.csv OUTPUT.csv
  peer_pipelines.py astropy-fits INPUT.fits OUTPUT.fits
  peer_pipelines.py astropy-votable INPUT.vot OUTPUT.vot   (in the input's serialization)
  peer_pipelines.py compare-votable QUELMAR.vot PEER.vot
  peer_pipelines.py compare-csv QUELMAR.csv PEER.csv
  peer_pipelines.py compare-fits QUELMAR.fits PEER.fits
  peer_pipelines.py stilts-commands COMMANDS.txt -   (STILTS tpipe, magnitudes and colours)
  peer_pipelines.py compare-stilts QUELMAR.csv STILTS.csv
  peer_pipelines.py plot TIMES.tsv SCALING.png CAPTION
  peer_pipelines.py duckdb-sql SCRIPT.sql INPUT.csv OUTPUT.csv   (peer_scripts.py)
  peer_pipelines.py miller-script SCRIPT.mlr -
  peer_pipelines.py awk-script SCRIPT.awk -
  peer_pipelines.py compare-texts QUELMAR.csv PEER.csv NAME
"""
import sys

import numpy as np

BANDS = ["u", "g", "r", "i"]
RESULTS = ["U", "B", "V", "Rc", "Ic", "U-B", "B-V", "V-Rc", "Rc-Ic",
           "dU", "dB", "dV", "dRc", "dIc", "dU-B", "dB-V", "dV-Rc", "dRc-Ic"]


def f32(x):
    return np.asarray(x, dtype=np.float64).astype(np.float32)


def transform(mag, err):
    """mag, err: dicts band -> float32 arrays. Returns results dict and status."""
    u, g, r, i = (mag[b].astype(np.float64) for b in BANDS)
    ok = np.ones(len(u), dtype=bool)
    status = np.full(len(u), "Completed", dtype=object)
    for b in reversed(BANDS):  # the first bad band in u, g, r, i order wins
        bad = ~((mag[b] > 0) & (mag[b] < 30))
        status[bad] = f"Error with {b}'"
        ok &= ~bad
    given = {b: np.where((err[b] > 0) & (err[b] < 1), err[b], np.float32(0)).astype(np.float64)
             for b in BANDS}
    d = g - r
    e = r - i
    out = {}
    out["B"] = f32((g + d * 0.47) + 0.17)
    out["V"] = f32((g - d * 0.55) - 0.03)
    out["U-B"] = f32((u - g) * 0.75 - 0.83)
    out["B-V"] = f32(d * 1.02 + 0.20)
    out["V-Rc"] = f32(d * 0.59 + 0.11)
    blue = e < 0.95
    out["Rc-Ic"] = np.where(blue, f32(e * 1.00 + 0.21), f32(e * 0.70 + 0.49))
    out["U"] = f32(out["U-B"].astype(np.float64) + out["B"].astype(np.float64))
    t = out["V"].astype(np.float64) - out["V-Rc"].astype(np.float64)
    out["Rc"] = f32(t)
    out["Ic"] = f32(t - out["Rc-Ic"].astype(np.float64))
    du, dg, dr, di = (given[b] for b in BANDS)
    gr = (dg > 0) & (dr > 0)
    zero = np.zeros(len(u), dtype=np.float32)
    out["dB"] = np.where(gr, f32(dg * 1.47 + dr * 0.47), zero)
    out["dV"] = np.where(gr, f32(dg * 1.55 + dr * 0.55), zero)
    out["dB-V"] = np.where(gr, f32((dg + dr) * 1.02), zero)
    out["dV-Rc"] = np.where(gr, f32((dg + dr) * 0.59), zero)
    out["dU-B"] = np.where((du > 0) & (dg > 0), f32((du + dg) * 0.75), zero)
    s = dr + di
    out["dRc-Ic"] = np.where((dr > 0) & (di > 0), np.where(blue, f32(s), f32(s * 0.70)), zero)
    both = lambda a, b: (out[a] > 0) & (out[b] > 0)
    out["dU"] = np.where(both("dU-B", "dB"), f32(out["dU-B"].astype(np.float64) + out["dB"]), zero)
    out["dRc"] = np.where(both("dV", "dV-Rc"), f32(out["dV"].astype(np.float64) + out["dV-Rc"]), zero)
    out["dIc"] = np.where(both("dRc", "dRc-Ic"),
                          f32(out["dRc"].astype(np.float64) + out["dRc-Ic"]), zero)
    for name in RESULTS:
        column = out[name].astype(np.float32)
        if name.startswith("d"):
            column = np.where(column > 0, column, np.float32(np.nan))
        out[name] = np.where(ok, column, np.float32(np.nan)).astype(np.float32)
    return out, status


def pandas_csv(source, target):
    import pandas as pd
    table = pd.read_csv(source)
    mag = {b: table[f"psfMag_{b}"].to_numpy(dtype=np.float64).astype(np.float32) for b in BANDS}
    err = {b: table[f"psfMagErr_{b}"].to_numpy(dtype=np.float64).astype(np.float32) for b in BANDS}
    out, status = transform(mag, err)
    for name in RESULTS:
        table[name] = out[name]
    table["status"] = status
    table.to_csv(target, index=False, float_format="%.3f")


def add_results(table):
    """The eighteen results and the status added to an astropy table."""
    mag = {b: np.asarray(table[f"psfMag_{b}"], dtype=np.float32) for b in BANDS}
    err = {b: np.asarray(table[f"psfMagErr_{b}"], dtype=np.float32) for b in BANDS}
    out, status = transform(mag, err)
    for name in RESULTS:
        table[name] = out[name]
    table["status"] = status.astype("U16")
    return table


def astropy_fits(source, target):
    from astropy.table import Table
    add_results(Table.read(source)).write(target, overwrite=True)


def serialization(path):
    """The serialization a VOTable's first table is written in (astropy's
    own `format` is the one it would write)."""
    with open(path, "rb") as document:
        return "binary2" if b"<BINARY2" in document.read(1 << 20) else "tabledata"


def astropy_votable(source, target):
    from astropy.io.votable import parse, from_table
    table = add_results(parse(source).get_first_table().to_table())
    from_table(table).to_xml(target, tabledata_format=serialization(source))


def compare_votable(ours, theirs):
    """The results of both documents: float32 bits where ours are numbers
    (BINARY2), ours' "%.3f" texts against theirs' values so written (TABLEDATA)."""
    from astropy.io.votable import parse
    texts = serialization(ours) == "tabledata"
    a, b = parse(ours).get_first_table().to_table(), parse(theirs).get_first_table().to_table()
    differ = np.zeros(len(a), dtype=bool)
    for name in RESULTS:
        p = np.ma.filled(np.ma.asarray(a[name], dtype=np.float32), np.nan)
        q = np.ma.filled(np.ma.asarray(b[name], dtype=np.float32), np.nan)
        if texts:
            q = np.array([np.float32(f"{v:.3f}") for v in q.astype(np.float64)], dtype=np.float32)
        differ |= ~((p.view(np.uint32) == q.view(np.uint32)) | (np.isnan(p) & np.isnan(q)))
    status = lambda t: np.char.strip(np.ma.filled(np.ma.asarray(t["status"], dtype=str), ""))
    differ |= status(a) != status(b)
    print(f"VOTable rows compared {len(a)}, rows that differ {int(differ.sum())}")
    return not differ.any() and len(a) == len(b)


def compare_csv(ours, theirs):
    import pandas as pd
    a = pd.read_csv(ours, dtype=str, keep_default_na=False, usecols=RESULTS + ["status"])
    b = pd.read_csv(theirs, dtype=str, keep_default_na=False, usecols=RESULTS + ["status"])
    mismatched = int((a.to_numpy() != b.to_numpy()).any(axis=1).sum())
    print(f"CSV rows compared {len(a)}, rows that differ {mismatched}")
    return mismatched == 0 and len(a) == len(b)


def compare_fits(ours, theirs):
    from astropy.io import fits
    with fits.open(ours) as x, fits.open(theirs) as y:
        a, b = x[1].data, y[1].data
        differ = np.zeros(len(a), dtype=bool)
        for name in RESULTS:
            p, q = np.asarray(a[name], dtype=np.float32), np.asarray(b[name], dtype=np.float32)
            differ |= ~((p.view(np.uint32) == q.view(np.uint32)) | (np.isnan(p) & np.isnan(q)))
        differ |= np.char.strip(np.asarray(a["status"], dtype=str)) != np.char.strip(
            np.asarray(b["status"], dtype=str))
        print(f"FITS rows compared {len(a)}, rows that differ {int(differ.sum())}")
        return not differ.any()


MAGNITUDES = ["U", "B", "V", "Rc", "Ic", "U-B", "B-V", "V-Rc", "Rc-Ic"]


def stilts_commands(target, _unused):
    """The magnitudes and colours as a TOPCAT user would add them with STILTS
    tpipe: each input stored as a float, each formula in double (Java would
    compute float - float in float: every operand is cast), each result stored
    as a float; blank for a rejected star."""
    lines = [f'addcol {b}0 "(float)psfMag_{b}"' for b in BANDS]
    lines.append('addcol ok0 "u0 > 0 && u0 < 30 && g0 > 0 && g0 < 30 && r0 > 0 && r0 < 30'
                 ' && i0 > 0 && i0 < 30"')
    d = "((double)g0 - (double)r0)"
    e = "((double)r0 - (double)i0)"
    formulas = {
        "B": f"(double)g0 + {d} * 0.47 + 0.17",
        "V": f"(double)g0 - {d} * 0.55 - 0.03",
        "U-B": "((double)u0 - (double)g0) * 0.75 - 0.83",
        "B-V": f"{d} * 1.02 + 0.20",
        "V-Rc": f"{d} * 0.59 + 0.11",
    }
    names = {"U-B": "UB", "B-V": "BV", "V-Rc": "VRc", "Rc-Ic": "RcIc"}
    for name, formula in formulas.items():
        lines.append(f'addcol {names.get(name, name)} "(float)({formula})"')
    lines.append(f'addcol RcIc "{e} < 0.95 ? (float)({e} * 1.00 + 0.21) : (float)({e} * 0.70 + 0.49)"')
    lines.append('addcol U "(float)((double)UB + (double)B)"')
    lines.append('addcol Rc "(float)((double)V - (double)VRc)"')
    lines.append('addcol Ic "(float)((double)V - (double)VRc - (double)RcIc)"')
    for name in MAGNITUDES:
        column = names.get(name, name)
        lines.append(f'replacecol {column} "ok0 ? {column} : NULL"')
    lines.append("keepcols \"objID " + " ".join(names.get(n, n) for n in MAGNITUDES) + "\"")
    with open(target, "w") as out:
        out.write("\n".join(lines) + "\n")


def compare_stilts(ours, theirs):
    import pandas as pd
    a = pd.read_csv(ours, dtype=str, keep_default_na=False, usecols=["objID"] + MAGNITUDES)
    b = pd.read_csv(theirs, keep_default_na=False, dtype=str)
    names = {"U-B": "UB", "B-V": "BV", "V-Rc": "VRc", "Rc-Ic": "RcIc"}
    mismatched = np.zeros(len(a), dtype=bool)
    for name in MAGNITUDES:
        values = b[names.get(name, name)].to_numpy()
        texts = np.array(["" if v == "" else "%.3f" % np.float32(float(v)) for v in values])
        mismatched |= a[name].to_numpy() != texts
    print(f"STILTS rows compared {len(a)}, rows whose magnitudes or colours differ "
          f"{int(mismatched.sum())}")
    return len(a) == len(b) and not mismatched.any()


def plot(times, target, caption):
    """Seconds by thread count for CSV and FITS, beside the peers and the
    I/O floor of each."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    runs = {"csv": ([], [], {}), "fits": ([], [], {})}
    for row in open(times):
        name, value = row.rstrip("\n").split("\t")
        kind, rest = name.split(" ", 1)
        threads, seconds, lines = runs[kind]
        if rest.startswith("threads "):
            threads.append(int(rest.split()[1]))
            seconds.append(float(value))
        else:
            lines[rest] = float(value)
    figure, panels = plt.subplots(1, 2, figsize=(10.0, 4.2), dpi=100)
    for axes, (kind, title) in zip(panels, [("csv", "CSV to CSV"), ("fits", "FITS to FITS")]):
        threads, seconds, lines = runs[kind]
        axes.plot(threads, seconds, "o-", label="quelmar-batch")
        axes.plot(threads, [seconds[0] / t for t in threads], ":", color="grey",
                  label="ideal scaling")
        known = {"I/O floor": "black", "pandas": "C1", "astropy.table": "C1",
                 "STILTS (magnitudes only)": "C2"}
        for index, (name, value) in enumerate(lines.items()):
            axes.axhline(value, linestyle="--", linewidth=1, label=f"{name} ({value:.2f} s)",
                         color=known.get(name, f"C{3 + index % 6}"))
        axes.set_xscale("log", base=2)
        axes.set_yscale("log")
        axes.set_xticks(threads, [str(t) for t in threads])
        axes.set_xlabel("threads")
        axes.set_ylabel("seconds")
        axes.set_title(title)
        axes.legend(fontsize=7)
    figure.suptitle(f"quelmar-batch on one SDSS-like catalogue ({caption})")
    figure.tight_layout()
    figure.savefig(target)


if __name__ == "__main__":
    import peer_scripts
    command, arguments = sys.argv[1], sys.argv[2:]
    actions = {"duckdb-sql": peer_scripts.duckdb_sql, "miller-script": peer_scripts.miller_script,
               "awk-script": peer_scripts.awk_script, "compare-texts": peer_scripts.compare_texts,
               "pandas-csv": pandas_csv, "astropy-fits": astropy_fits,
               "astropy-votable": astropy_votable, "compare-votable": compare_votable,
               "compare-csv": compare_csv, "compare-fits": compare_fits,
               "stilts-commands": stilts_commands, "compare-stilts": compare_stilts, "plot": plot}
    result = actions[command](*arguments)
    sys.exit(0 if result in (None, True) else 1)
