"""An SDSS-like catalogue of an old open cluster seen through the field: a
main sequence with its turn-off, a subgiant and a giant branch, a red
clump, field stars, and now and then a missing u' (-9999) or a wild value.
Magnitudes as "%.3f" texts, like a SkyServer download; deterministic.

Usage: python3 cluster_catalogue.py ROWS > stars.csv
"""

import sys

import numpy as np

HEADER = "objID,psfMag_u,psfMag_g,psfMag_r,psfMag_i,psfMagErr_g,psfMagErr_r"


def sloan_magnitudes(rows, seed=67):
    """u', g', r', i' (float64) of rows stars."""
    rng = np.random.default_rng(seed)
    kind = rng.choice(4, size=rows, p=[0.70, 0.10, 0.04, 0.16])
    gr = np.empty(rows)
    g = np.empty(rows)
    main = kind == 0
    n = main.sum()
    # The main sequence, more stars towards its faint red end; a few binaries above it.
    gr[main] = 0.25 + 1.15 * np.sqrt(rng.uniform(0, 1, n))
    x = gr[main] - 0.25
    g[main] = 14.6 + 6.0 * x - 1.2 * x**2 + rng.normal(0, 0.07, n)
    g[main] -= 0.7 * (rng.uniform(0, 1, n) < 0.15)
    giant = kind == 1
    n = giant.sum()
    # The subgiants, then the giant branch climbing to the red.
    gr[giant] = 0.45 + 0.85 * rng.uniform(0, 1, n) ** 1.5
    g[giant] = 14.4 - 4.0 * np.clip(gr[giant] - 0.6, 0, None) + rng.normal(0, 0.06, n)
    clump = kind == 2
    n = clump.sum()
    gr[clump] = rng.normal(0.86, 0.025, n)
    g[clump] = rng.normal(13.1, 0.06, n)
    field = kind == 3
    n = field.sum()
    gr[field] = rng.uniform(0.1, 1.6, n)
    g[field] = rng.uniform(11.5, 21.0, n)
    ug = 0.9 + 1.6 * np.clip(gr - 0.3, 0, None) + rng.normal(0, 0.05, rows)
    ri = 0.05 + 0.42 * gr + rng.normal(0, 0.03, rows)
    u = g + ug
    u[rng.uniform(0, 1, rows) < 0.002] = -9999.0  # no measurement: rejected
    wild = rng.uniform(0, 1, rows) < 0.0005
    u[wild] = 29.5  # a wild u': far outside the colour-colour panel
    return u, g, g - gr, g - gr - ri


def write(rows, out, seed=67):
    u, g, r, i = sloan_magnitudes(rows, seed)
    out.write(HEADER + "\n")
    table = np.column_stack([np.arange(rows) + 1, u, g, r, i,
                             np.full(rows, 0.02), np.full(rows, 0.02)])
    np.savetxt(out, table, fmt=["%d"] + ["%.3f"] * 6, delimiter=",")


if __name__ == "__main__":
    write(int(sys.argv[1]), sys.stdout)
