"""The README's Python examples run as written: the notebook walk-through
(as a doctest, its printed results compared) and the Dask snippet saved as
a script and run on two small files."""

import doctest
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd

import quelmar

ROOT = os.getcwd()


def readme_blocks():
    with open(os.path.join(ROOT, "README.md")) as readme:
        return re.findall(r"```python\n(.*?)```", readme.read(), re.S)


def test_the_notebook_walk_through_runs_as_written(tmp_path, monkeypatch):
    walk = next(block for block in readme_blocks() if "stars-ubvri.fits" in block)
    shutil.copytree(os.path.join(ROOT, "tests/data"), tmp_path / "tests/data")
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(walk, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 10
    assert (tmp_path / "stars-ubvri.fits").exists()


def test_the_dask_snippet_runs_as_a_script(tmp_path):
    snippet = next(block for block in readme_blocks() if "LocalCluster" in block)
    (tmp_path / "snippet.py").write_text(snippet)
    sample = pd.read_csv(os.path.join(ROOT, "tests/data/sdss_cas_sample.csv"), dtype=str)
    sample.to_csv(tmp_path / "survey-1.csv", index=False)
    sample.to_csv(tmp_path / "survey-2.csv", index=False)
    result = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=240)
    assert result.returncode == 0, result.stderr[-2000:]
    assert "bootstrapping" not in result.stderr
    outputs = sorted(p.name for p in tmp_path.glob("survey-ubvri-*.csv"))
    assert outputs, os.listdir(tmp_path)
    rows = pd.concat(pd.read_csv(tmp_path / name, dtype=str, keep_default_na=False)
                     for name in outputs)
    assert list(rows["status"]) == ["Completed", "Completed", "Error with u'"] * 2
    # Dask writes each float32 as its shortest repr: the same single value.
    expected = quelmar.transform([16.5, 19.874], [15.2, 18.112], [14.7, 17.405], [14.5, 17.129])
    assert [np.float32(text) for text in list(rows["U"])[:2]] == list(expected.U)
