"""quelmar.dask on a real Dask cluster of worker processes (loopback only)."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quelmar
import quelmar.dask

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

ROWS = 1_000_000


def test_a_million_rows_on_a_local_cluster_equal_quelmar_batch(make_catalogue, quelmar_batch,
                                                               tmp_path):
    catalogue = tmp_path / "stars.csv"
    with open(catalogue, "wb") as out:
        subprocess.run([make_catalogue, str(ROWS)], stdout=out, check=True)
    batch = tmp_path / "batch.csv"
    subprocess.run([quelmar_batch, "--no-progress", str(catalogue), "-o", str(batch)], check=True)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as client:
        ddf = dd.read_csv(catalogue, dtype=str, keep_default_na=False,
                          blocksize=os.path.getsize(catalogue) // 9)
        assert ddf.npartitions >= 8
        lazy = quelmar.dask.transform(ddf)
        assert all(lazy[name].dtype == np.float32 for name in quelmar.COLUMN_NAMES)
        assert lazy["status"].dtype == object
        result = client.compute(lazy).result()

    expected = pd.read_csv(batch, usecols=list(quelmar.COLUMN_NAMES) + ["status"],
                           keep_default_na=False, na_values={n: [""] for n in quelmar.COLUMN_NAMES},
                           dtype={**dict.fromkeys(quelmar.COLUMN_NAMES, np.float64), "status": str})
    assert len(result) == len(expected) == ROWS
    for name in quelmar.COLUMN_NAMES:
        ours = result[name].to_numpy()
        theirs = expected[name].to_numpy()
        # A "%.3f" text is the float's exact value rounded to thousandths, half
        # to even: float32 * 1000 is exact in double, so np.rint gives it.
        assert (np.isnan(ours) == np.isnan(theirs)).all(), name
        given = ~np.isnan(ours)
        thousandths = np.rint(ours[given].astype(np.float64) * 1000)
        assert (thousandths == np.rint(theirs[given] * 1000)).all(), name
        assert (np.signbit(ours[given]) == np.signbit(theirs[given])).all(), name
    assert (result["status"].to_numpy() == expected["status"].to_numpy()).all()


def test_unknown_keywords_are_refused():
    ddf = dd.from_pandas(pd.DataFrame({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5]}),
                         npartitions=1)
    with pytest.raises(TypeError, match="colour"):
        quelmar.dask.transform(ddf, colour="B")


def test_the_module_shows_its_public_names_and_says_what_it_needs():
    assert dir(quelmar.dask) == sorted(quelmar.dask.__all__)
    assert all(callable(getattr(quelmar.dask, name)) or name.isupper()
               for name in quelmar.dask.__all__)
    without = subprocess.run([sys.executable, "-c", "import sys; sys.modules['dask'] = None; "
                              "import quelmar.dask"], capture_output=True, text=True)
    assert without.returncode == 1
    assert without.stderr.splitlines()[-1] == (
        'ImportError: quelmar.dask needs Dask: on Debian, sudo apt-get install python3-dask '
        'python3-distributed; in a venv, pip install "dask[dataframe]" distributed')
