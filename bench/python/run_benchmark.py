#!/usr/bin/env python3
"""quelmar.transform beside the same equations written in numpy (the obvious
vectorised peer, float32 storage), on one thread and on all cores, and the
C++ core's own loop over the same number of stars.

Usage: bench/python/run_benchmark.sh [ROWS]   (builds first; default 10^7)
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

import quelmar


def numpy_peer(u, g, r, i, du, dg, dr, di):
    """The published equations as numpy users write them on float32 arrays."""
    nan = np.float32(np.nan)
    d = g - r
    e = r - i
    B = g + d * 0.47 + 0.17
    V = g - d * 0.55 - 0.03
    UB = (u - g) * 0.75 - 0.83
    BV = d * 1.02 + 0.20
    VRc = d * 0.59 + 0.11
    lower = e < 0.95
    RcIc = np.where(lower, e * 1.00 + 0.21, e * 0.70 + 0.49)
    U = UB + B
    Rc = V - VRc
    Ic = Rc - RcIc
    gr = (dg > 0) & (dg < 1) & (dr > 0) & (dr < 1)
    ug = (du > 0) & (du < 1) & (dg > 0) & (dg < 1)
    ri = (dr > 0) & (dr < 1) & (di > 0) & (di < 1)
    dB = np.where(gr, dg * 1.47 + dr * 0.47, nan)
    dV = np.where(gr, dg * 1.55 + dr * 0.55, nan)
    dBV = np.where(gr, (dg + dr) * 1.02, nan)
    dVRc = np.where(gr, (dg + dr) * 0.59, nan)
    dUB = np.where(ug, (du + dg) * 0.75, nan)
    dRcIc = np.where(ri, np.where(lower, dr + di, (dr + di) * 0.70), nan)
    dU = dUB + dB
    dRc = dV + dVRc
    dIc = dRc + dRcIc
    ok = np.ones(u.shape, bool)
    for m in (u, g, r, i):
        ok &= (m > 0) & (m < 30)
    results = [U, B, V, Rc, Ic, UB, BV, VRc, RcIc, dU, dB, dV, dRc, dIc, dUB, dBV, dVRc, dRcIc]
    return [np.where(ok, x, nan).astype(np.float32) for x in results]


def sdss_like_stars(rows):
    """Main-sequence-like stars as in an SDSS catalogue: g' from 14 to 22,
    correlated colours with scatter, errors growing towards faint stars, and
    now and then a missing or bad value (as tests/tools/make_catalogue)."""
    rng = np.random.default_rng(2121)
    g = rng.uniform(14, 22, rows)
    gr = rng.uniform(0.2, 1.4, rows)
    ug = 0.8 + 1.4 * gr + rng.normal(0, 0.08, rows)
    ri = 0.1 + 0.5 * gr + rng.normal(0, 0.08, rows)
    mags = [g + ug, g, g - gr, g - gr - ri]
    sigmas = [0.005 + 0.02 * np.exp((m - 20) / 1.5) + rng.uniform(0, 0.005, rows) for m in mags]
    mags[0][rng.random(rows) < 0.001] = np.nan
    sigmas[3][rng.random(rows) < 0.01] = -9999
    return ([m.astype(np.float32) for m in mags], [s.astype(np.float32) for s in sigmas])


def best_of(repeats, run):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", nargs="?", type=int, default=10_000_000)
    parser.add_argument("--core", required=True, help="the core_loop_benchmark program")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))

    mags, sigmas = sdss_like_stars(args.rows)
    with tempfile.NamedTemporaryFile(suffix=".f32") as stars:
        np.concatenate(mags + sigmas).tofile(stars.name)
        core, core_reused = map(float, subprocess.run(
            [args.core, stars.name, str(args.repeats)], check=True, capture_output=True,
            text=True).stdout.split())
    one, ours = best_of(args.repeats, lambda: quelmar.transform(*mags, *sigmas, threads=1))
    every, _ = best_of(args.repeats, lambda: quelmar.transform(*mags, *sigmas, threads=cores))
    peer_time, peer = best_of(args.repeats, lambda: numpy_peer(*mags, *sigmas))

    differing_bits = differing_texts = 0
    for name, theirs in zip(quelmar.RESULT_NAMES, peer):
        mine = getattr(ours, name)
        differing_bits += int(np.count_nonzero(mine.view(np.uint32) != theirs.view(np.uint32)))
        with np.errstate(invalid="ignore"):
            thousandths = np.rint(mine.astype(np.float64) * 1000)
            differing = thousandths != np.rint(theirs.astype(np.float64) * 1000)
            differing_texts += int(np.count_nonzero(differing & ~np.isnan(mine)))

    print(f"{args.rows:,} stars, {cores} cores, best of {args.repeats}")
    print(f"{'run':40} {'seconds':>8} {'Mstars/s':>9}")
    for label, seconds in (("C++ core loop, new columns (1 thread)", core),
                           ("C++ core loop, reused columns", core_reused),
                           ("quelmar.transform, threads=1", one),
                           (f"quelmar.transform, threads={cores}", every),
                           ("numpy peer (float32, 1 thread)", peer_time)):
        print(f"{label:40} {seconds:8.3f} {args.rows / seconds / 1e6:9.1f}")
    print(f"quelmar (1 thread) vs numpy peer: {peer_time / one:.1f}x faster")
    print(f"quelmar ({cores} threads) vs numpy peer: {peer_time / every:.1f}x faster")
    print(f"quelmar (1 thread) overhead over the C++ loop into new columns: {one / core:.2f}x")
    total = 18 * args.rows
    print(f"numpy peer values that differ from the exact ones: {differing_bits:,} of {total:,} "
          f"bit patterns, {differing_texts:,} three-decimal texts")


if __name__ == "__main__":
    main()
