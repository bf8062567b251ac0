"""The catalogue benchmark's peers that run a script of their own: DuckDB
(SQL, float32 storage like Quelmar), Miller and gawk (doubles throughout),
each writing the eighteen results with "%.3f" and the status, and the
comparison of their texts with quelmar-batch's.

The equations are written once, in FORMULAS, and spelled for each peer.
"""
import re

import numpy as np

BANDS = ["u", "g", "r", "i"]
INPUT_COLUMNS = ["objID", "ra", "dec"] + [f"psfMag_{b}" for b in BANDS] + \
                [f"psfMagErr_{b}" for b in BANDS]

# The results over u, g, r, i (the magnitudes) and du, dg, dr, di (the given
# uncertainties, 0 when absent), in the order they can be computed:
# (name, expression, condition for an uncertainty to be available). S(x) is
# x stored as the peer stores a result (a float32 in DuckDB, unchanged in a
# peer that computes in double); IF(c, a, b) chooses; d and e are steps.
FORMULAS = [
    ("d", "g - r", None),
    ("e", "r - i", None),
    ("B", "S((g + d * 0.47) + 0.17)", None),
    ("V", "S((g - d * 0.55) - 0.03)", None),
    ("UB", "S((u - g) * 0.75 - 0.83)", None),
    ("BV", "S(d * 1.02 + 0.20)", None),
    ("VRc", "S(d * 0.59 + 0.11)", None),
    ("RcIc", "IF(e < 0.95, S(e * 1.00 + 0.21), S(e * 0.70 + 0.49))", None),
    ("U", "S(UB + B)", None),
    ("Rc", "S(V - VRc)", None),
    ("Ic", "S((V - VRc) - RcIc)", None),
    ("dB", "S(dg * 1.47 + dr * 0.47)", "dg > 0 AND dr > 0"),
    ("dV", "S(dg * 1.55 + dr * 0.55)", "dg > 0 AND dr > 0"),
    ("dBV", "S((dg + dr) * 1.02)", "dg > 0 AND dr > 0"),
    ("dVRc", "S((dg + dr) * 0.59)", "dg > 0 AND dr > 0"),
    ("dUB", "S((du + dg) * 0.75)", "du > 0 AND dg > 0"),
    ("dRcIc", "IF(e < 0.95, S(dr + di), S((dr + di) * 0.70))", "dr > 0 AND di > 0"),
    ("dU", "S(dUB + dB)", "dUB > 0 AND dB > 0"),
    ("dRc", "S(dV + dVRc)", "dV > 0 AND dVRc > 0"),
    ("dIc", "S(dRc + dRcIc)", "dRc > 0 AND dRcIc > 0"),
]
ORDER = ["U", "B", "V", "Rc", "Ic", "UB", "BV", "VRc", "RcIc",
         "dU", "dB", "dV", "dRc", "dIc", "dUB", "dBV", "dVRc", "dRcIc"]
# The result columns as quelmar-batch names them.
COLUMN = {"UB": "U-B", "BV": "B-V", "VRc": "V-Rc", "RcIc": "Rc-Ic", "dUB": "dU-B",
          "dBV": "dB-V", "dVRc": "dV-Rc", "dRcIc": "dRc-Ic"}
RESULTS = [COLUMN.get(name, name) for name in ORDER]

def _call_arguments(text, start):
    """The arguments of the call whose "(" is at text[start], split at its
    own commas, and the index just past its ")"."""
    depth, pieces, begin = 0, [], start + 1
    for k in range(start, len(text)):
        if text[k] == "(":
            depth += 1
        elif text[k] == ")":
            depth -= 1
            if depth == 0:
                pieces.append(text[begin:k].strip())
                return pieces, k + 1
        elif text[k] == "," and depth == 1:
            pieces.append(text[begin:k].strip())
            begin = k + 1
    raise ValueError(f"unbalanced: {text}")


def _rewrite_calls(text, name, spell):
    """Every call name(...) in text replaced by spell(arguments...)."""
    while (at := re.search(rf"\b{name}\(", text)) is not None:
        arguments, end = _call_arguments(text, at.end() - 1)
        text = text[:at.start()] + spell(*arguments) + text[end:]
    return text


def spelled(expression, store, choose, conjunction):
    """expression with IF, S and AND written as a peer writes them."""
    text = expression.replace(" AND ", f" {conjunction} ")
    text = _rewrite_calls(text, "S", store)
    return _rewrite_calls(text, "IF", choose)


def duckdb_sql(target, source, output):
    """DuckDB SQL: the input read as text (so that its columns are written
    back as they were), each input and each stored result a FLOAT, each
    formula in DOUBLE, printf('%.3f') of the FLOAT."""
    store = lambda x: f"CAST({x} AS FLOAT)::DOUBLE"
    choose = lambda c, a, b: f"CASE WHEN {c} THEN {a} ELSE {b} END"
    floats = "".join(f", CAST(psfMag_{b} AS FLOAT) AS {b}0, CAST(psfMagErr_{b} AS FLOAT) AS e{b}0"
                     for b in BANDS)
    doubles = ", ".join(f"{b}0::DOUBLE AS {b}, CASE WHEN e{b}0 > 0 AND e{b}0 < 1 "
                        f"THEN e{b}0::DOUBLE ELSE 0 END AS d{b}" for b in BANDS)
    usable = " AND ".join(f"{b}0 > 0 AND {b}0 < 30" for b in BANDS)
    status = "CASE " + " ".join(f"WHEN NOT ({b}0 > 0 AND {b}0 < 30) THEN 'Error with {b}'''"
                                for b in BANDS) + " ELSE 'Completed' END AS status"
    steps = [f"t0 AS (SELECT *{floats} FROM read_csv('{source}', all_varchar = true))",
             f"t1 AS (SELECT *, {doubles}, ({usable}) AS ok FROM t0)"]
    # SQL names are not case-sensitive (U would be u): the results are x_U...
    named = lambda text: re.sub(r"\b(" + "|".join(n for n, _, _ in FORMULAS) + r")\b",
                                r"x_\1", text)
    for k, (name, expression, condition) in enumerate(FORMULAS, start=2):
        value = spelled(named(expression), store, choose, "AND")
        if condition:
            value = f"CASE WHEN {named(condition)} THEN {value} ELSE 0 END"
        steps.append(f"t{k} AS (SELECT *, {value} AS x_{name} FROM t{k - 1})")
    last = f"t{len(FORMULAS) + 1}"
    shown = [f"CASE WHEN ok{' AND x_' + name + ' > 0' if name.startswith('d') else ''} "
             f"THEN printf('%.3f', CAST(x_{name} AS FLOAT)) END AS \"{COLUMN.get(name, name)}\""
             for name in ORDER]
    query = (f"COPY (WITH {', '.join(steps)} SELECT {', '.join(INPUT_COLUMNS)}, "
             f"{', '.join(shown)}, {status} FROM {last}) TO '{output}' (HEADER, DELIMITER ',')")
    with open(target, "w") as out:
        out.write(query + ";\n")


def _double_steps(field, conjunction, assign):
    """The formulas in double for a scripting peer: field(k) is input
    column k (1-based), assign(name, value) one statement."""
    choose = lambda c, a, b: f"(({c}) ? {a} : {b})"
    lines = []
    for b, column in zip(BANDS, range(4, 8)):
        lines.append(assign(b, f"{field(column)} + 0"))
        error = f"{field(column + 4)} + 0"
        lines.append(assign(f"d{b}", choose(f"{error} > 0 {conjunction} {error} < 1", error, "0")))
    for name, expression, condition in FORMULAS:
        value = spelled(expression, lambda x: f"({x})", choose, conjunction)
        if condition:
            value = choose(condition.replace(" AND ", f" {conjunction} "), value, "0")
        lines.append(assign(name, value))
    return lines


def miller_script(target, _unused):
    """Miller's DSL, "%.3f" by fmtnum."""
    lines = _double_steps(lambda k: "$" + INPUT_COLUMNS[k - 1], "&&",
                          lambda name, value: f"var {name} = {value};")
    lines.append('var status = "Completed";')
    for b in BANDS:
        lines.append(f'if (status == "Completed" && !({b} > 0 && {b} < 30)) '
                     f'{{ status = "Error with {b}\'"; }}')
    for name in ORDER:
        test = 'status == "Completed"' + (f" && {name} > 0" if name.startswith("d") else "")
        lines.append(f'$["{COLUMN.get(name, name)}"] = ({test}) ? fmtnum({name}, "%.3f") : "";')
    lines.append("$status = status;")
    with open(target, "w") as out:
        out.write("\n".join(lines) + "\n")


def awk_script(target, _unused):
    """One gawk program, "%.3f" by sprintf (run with LC_ALL=C)."""
    lines = _double_steps(lambda k: f"${k}", "&&", lambda name, value: f"{name} = {value}")
    lines.append('status = "Completed"')
    for b in BANDS:
        lines.append(f'if (status == "Completed" && !({b} > 0 && {b} < 30)) '
                     f'status = "Error with {b}\'"')
    completed = 'status == "Completed"'
    cells = [f'(({completed}{" && " + name + " > 0" if name.startswith("d") else ""})'
             f' ? sprintf("%.3f", {name}) : "")' for name in ORDER]
    header = ",".join(RESULTS)
    program = ('BEGIN { FS = ","; OFS = "," }\n'
               f'NR == 1 {{ print $0 ",{header},status"; next }}\n'
               "{\n  " + "\n  ".join(lines) + "\n  print $0, " + ", ".join(cells) +
               ", status\n}\n")
    with open(target, "w") as out:
        out.write(program)


def compare_texts(ours, theirs, name):
    """Every result and status cell as text: the rows and cells of a peer
    that differ from quelmar-batch's, and the largest difference in mag (a
    peer in double moves the last digit where Quelmar's float32 rounding of
    an input or a result does)."""
    import pandas as pd
    a = pd.read_csv(ours, dtype=str, keep_default_na=False, usecols=RESULTS + ["status"])
    b = pd.read_csv(theirs, dtype=str, keep_default_na=False, usecols=RESULTS + ["status"])
    if len(a) != len(b):
        print(f"{name}: {len(b)} rows where quelmar-batch has {len(a)}")
        return False
    x, y = a[RESULTS + ["status"]].to_numpy(), b[RESULTS + ["status"]].to_numpy()
    differ = x != y
    worst = 0.0
    for row, column in zip(*np.nonzero(differ[:, :-1])):
        p, q = x[row, column], y[row, column]
        worst = max(worst, abs(float(p) - float(q)) if p and q else float("inf"))
    rows = int(differ.any(axis=1).sum())
    print(f"{name}: rows compared {len(a)}, rows that differ {rows}, cells {int(differ.sum())}"
          + (f", largest difference {worst:.3f} mag" if rows else ""))
    return True
