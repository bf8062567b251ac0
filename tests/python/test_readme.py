"""The README's examples run as written: the notebook walk-through (as a
doctest, its printed results compared), the Dask snippet saved as a script
and run on two small files, and each quelmar-batch example of a clone (the
built command's path as written, its shown output compared)."""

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


BUILT_BATCH = "build/release/batch/quelmar-batch"


def shell_examples():
    """Each indented `$ COMMAND` of the README with the lines shown under it."""
    with open(os.path.join(ROOT, "README.md")) as readme:
        text = readme.read()
    return [(command, [line[4:] for line in shown.split("\n") if line])
            for command, shown in re.findall(r"^    \$ (.*)\n((?:    (?!\$ ).*\n)*)", text, re.M)]


def test_the_quelmar_batch_examples_say_where_the_command_is_and_show_its_output(quelmar_batch):
    examples = [(command, shown) for command, shown in shell_examples() if "quelmar-batch" in command]
    assert len(examples) >= 4, examples
    for command, shown in examples:
        assert command.startswith(BUILT_BATCH + " "), command
        inputs = [word for word in command.split() if word.startswith("tests/data/")]
        if not inputs:  # a user's own file: its message is the one shown
            continue
        run = subprocess.run(["bash", "-c", "set -o pipefail; " + command.replace(BUILT_BATCH, quelmar_batch)],
                             cwd=ROOT, capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, (command, run.stderr)
        # As a terminal shows it, the summary (standard error) after the
        # rows; the README aligns tabbed columns with spaces.
        lines = (run.stdout + run.stderr).splitlines()
        assert [" ".join(line.split()) for line in lines] == [" ".join(line.split()) for line in shown], \
            command


def test_the_notebook_walk_through_runs_as_written(tmp_path, monkeypatch):
    walk = next(block for block in readme_blocks() if "stars-ubvri.fits" in block)
    shutil.copytree(os.path.join(ROOT, "tests/data"), tmp_path / "tests/data")
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(walk, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 10
    assert (tmp_path / "stars-ubvri.fits").exists()


def test_the_dask_snippet_runs_as_a_script_twice_and_writes_quelmar_batchs_bytes(
        quelmar_batch, tmp_path):
    snippet = next(block for block in readme_blocks() if "LocalCluster" in block)
    (tmp_path / "snippet.py").write_text(snippet)
    sample = pd.read_csv(os.path.join(ROOT, "tests/data/sdss_cas_sample.csv"), dtype=str)
    sample.to_csv(tmp_path / "survey-1.csv", index=False)
    sample.iloc[::-1].to_csv(tmp_path / "survey-2.csv", index=False)
    outputs = []
    for _ in range(2):  # the second run meets the first one's outputs
        result = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, capture_output=True,
                                text=True, timeout=240)
        assert result.returncode == 0, result.stderr[-2000:]
        assert "bootstrapping" not in result.stderr
        outputs.append({p.name: p.read_bytes() for p in sorted(tmp_path.glob("ubvri-*.csv"))})
    assert outputs[0] == outputs[1] and sorted(outputs[0]) == ["ubvri-0.csv", "ubvri-1.csv"]
    for k, source in enumerate(["survey-1.csv", "survey-2.csv"]):
        batch = subprocess.run([quelmar_batch, "--no-progress", source], cwd=tmp_path,
                               capture_output=True, check=True).stdout
        assert outputs[0][f"ubvri-{k}.csv"] == batch, source
        assert b"Error with u'" in batch and b",0.710," in batch
