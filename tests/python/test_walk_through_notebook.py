"""The walk-through notebook (docs/notebooks) run by a real Jupyter kernel,
as a user runs it: every cell without an error, the Result shown as its
HTML table, the plot shown, the progress bar drawn, the file written as
quelmar-batch writes it, into a temporary folder of its own (nothing beside
the notebook)."""

import os
import shutil
import subprocess

import nbformat
from nbclient import NotebookClient

ROOT = os.getcwd()


def outputs_of(cell, kind):
    return [output for output in cell.get("outputs", []) if output["output_type"] == kind]


def test_the_walk_through_notebook_runs_and_shows_its_tables(quelmar_batch, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))  # the kernel's temporary files
    (tmp_path / "tmp").mkdir()
    shutil.copytree(os.path.join(ROOT, "tests/data"), tmp_path / "tests/data")
    folder = tmp_path / "docs/notebooks"  # where the notebook stands: the kernel's folder
    folder.mkdir(parents=True)
    notebook = nbformat.read(os.path.join(ROOT, "docs/notebooks/walk-through.ipynb"), 4)
    NotebookClient(notebook, timeout=120, kernel_name="python3",
                   resources={"metadata": {"path": str(folder)}}).execute()
    code = [cell for cell in notebook.cells if cell.cell_type == "code"]
    assert not [cell for cell in code if outputs_of(cell, "error")]
    shown = [output["data"]["text/html"] for cell in code
             for output in outputs_of(cell, "execute_result") if "text/html" in output["data"]]
    result = next(html for html in shown if "quelmar.Result" in html)
    assert "quelmar.Result: 1000 stars (shape (1000,)), 989 completed, 11 rejected" in result
    assert result.count("<tr>") == 12  # the head, five first, the gap, five last
    assert "<td>Error with u&#x27;</td>" in result
    # The plot shown once, as a picture; the file's picture beside its table.
    plotted = next(cell for cell in code if ".plot()" in cell.source)
    assert [output["output_type"] for output in plotted["outputs"]] == ["execute_result"]
    assert "image/png" in plotted["outputs"][0]["data"]
    streams = "".join(output["text"] for output in outputs_of(code[-1], "stream"))
    assert "skyserver_sample.csv: 100%" in streams and "Warning" not in streams
    expected = subprocess.run([quelmar_batch, "--no-progress", "tests/data/skyserver_sample.csv"],
                              capture_output=True, check=True, cwd=ROOT).stdout
    assert os.listdir(folder) == []
    written = list((tmp_path / "tmp").glob("quelmar-*/stars-ubvri.csv"))
    assert len(written) == 1 and f"written to {written[0]}" in streams
    assert written[0].read_bytes() == expected
    assert (written[0].parent / "stars.png").read_bytes().startswith(b"\x89PNG")
