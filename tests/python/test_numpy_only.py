"""What needs numpy alone (no pandas, astropy or Dask), run on Debian's stack
and again on numpy 2 by test_stacks: the calls that return text and object
arrays, a Result's views, and quelmar-batch's engine in the process."""

import os
import subprocess

import numpy as np
import pytest

import quelmar


def test_texts_and_a_results_views_on_this_numpy():
    result = quelmar.transform([[16.5, 40.0], [19.874, 16.5]], 15.2, 14.7, 14.5, dg=0.02,
                               dr=0.02)
    texts = result.texts()
    assert texts["B-V"].tolist() == [["0.710", ""], ["0.710", "0.710"]]
    assert texts["status"].tolist() == [["Completed", "Error with u'"], ["Completed"] * 2]
    assert quelmar.format_texts(np.array([1.5, 2.5, np.nan])).tolist() == ["1.500", "2.500", ""]
    html = result._repr_html_()
    assert "4 stars (shape (2, 2)), 3 completed, 1 rejected" in html and "<td>0.710</td>" in html
    table = np.asarray(result)
    assert table.shape == (2, 2) and table["status"][0, 1] == "Error with u'"
    assert np.array_equal(np.array(result)["V"], result.V, equal_nan=True)
    if int(np.__version__.split(".")[0]) >= 2:  # numpy 2 asks whether a copy is made
        with pytest.raises(ValueError, match="made anew"):
            np.asarray(result, copy=False)


def test_transform_file_writes_quelmar_batchs_bytes(quelmar_batch, tmp_path):
    source = "tests/data/skyserver_sample.csv"
    summary = quelmar.transform_file(source, tmp_path / "ours.csv")
    batch = subprocess.run([quelmar_batch, "--no-progress", source], capture_output=True,
                           check=True).stdout
    assert (tmp_path / "ours.csv").read_bytes() == batch and summary.completed == 2
    assert os.listdir(tmp_path) == ["ours.csv"]
