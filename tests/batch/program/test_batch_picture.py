"""quelmar-batch --plot and --hess: the counts of its own output's "%.3f"
texts, bin for bin, in every format and at any thread count; pictures
that decode, colour and orient their bins as they should; and pictures
that are written whole or not at all."""

import csv
import gzip
import io
import re
import shutil
import subprocess

import numpy as np
import pytest
from astropy.io import fits
from astropy.io.votable import parse
from astropy.table import Table
from matplotlib import colormaps
from matplotlib.colors import LogNorm
from PIL import Image

import cluster_catalogue


def run(batch, *args, **kwargs):
    return subprocess.run([batch, "--no-progress", *map(str, args)], capture_output=True,
                          text=True, timeout=120, **kwargs)


@pytest.fixture(scope="module")
def cluster_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("cluster") / "cluster.csv"
    with open(path, "w") as out:
        cluster_catalogue.write(30000, out)
    return path


def cluster_in(fmt, csv_path, folder):
    """The cluster catalogue as a file of fmt."""
    if fmt == "csv":
        return csv_path
    table = Table.read(csv_path, format="ascii.csv")
    for name in table.colnames[1:]:
        table[name] = table[name].astype(np.float32)
    path = folder / ("cluster.vot" if fmt == "votable" else "cluster.fits")
    if fmt == "votable":
        table.write(path, format="votable", tabledata_format="binary2")
    else:
        table.write(path)
    if fmt == "fits.gz":  # read through cfitsio, a pass at a time
        path.with_suffix(".fits.gz").write_bytes(gzip.compress(path.read_bytes(), 1))
        return path.with_suffix(".fits.gz")
    return path


def shown_thousandths(column):
    """The "%.3f" texts of an output column as integers of thousandths."""
    return np.array([round(float(f"{float(v):.3f}") * 1000) for v in column], dtype=np.int64)


def output_columns(fmt, path):
    """Status, B-V, V, U-B of the output, the results as thousandths."""
    if fmt == "csv":
        with open(path, newline="") as text:
            rows = [row for row in csv.DictReader(text) if row["status"] == "Completed"]
        # The texts themselves: "-0.000" is 0 thousandths, "15.605" 15605.
        return len(rows), {n: np.array([int(row[n].replace(".", "")) for row in rows])
                           for n in ("B-V", "V", "U-B")}
    table = parse(str(path)).get_first_table().to_table() if fmt == "votable" else Table.read(path)
    completed = np.char.strip(np.asarray(table["status"]).astype(str)) == "Completed"
    return completed.sum(), {n: shown_thousandths(np.array(table[n])[completed])
                             for n in ("B-V", "V", "U-B")}


def edges(header, n):
    """Bin edges of axis n half a thousandth below each bin's first text,
    from the image's WCS, ascending; and whether the image runs downward."""
    count, centre, step = header[f"NAXIS{n}"], header[f"CRVAL{n}"], header[f"CDELT{n}"]
    lowest = centre - step / 2 if step > 0 else centre + (count - 0.5) * step
    width = round(abs(step) * 1000)
    first = round(lowest * 1000)
    return (first + width * np.arange(count + 1) - 0.5) / 1000, step < 0


@pytest.mark.parametrize("fmt,threads", [("csv", 1), ("csv", 8), ("votable", 8), ("fits", 1),
                                         ("fits", 8), ("fits.gz", 8)])
def test_counts_are_the_histogram_of_the_outputs_texts(quelmar_batch, cluster_csv, tmp_path, fmt,
                                                       threads):
    source = cluster_in(fmt, cluster_csv, tmp_path)
    ending = {"csv": "csv", "votable": "vot", "fits": "fits", "fits.gz": "fits"}[fmt]
    plain = run(quelmar_batch, source, "-o", tmp_path / f"plain.{ending}", "--threads", threads)
    assert plain.returncode == 0, plain.stderr
    result = run(quelmar_batch, source, "-o", tmp_path / f"out.{ending}", "--threads", threads,
                 "--plot", tmp_path / "cmd.png", "--hess", tmp_path / "hess.fits")
    assert result.returncode == 0, result.stderr
    # The table's bytes are the same with a picture beside it.
    assert (tmp_path / f"out.{ending}").read_bytes() == (tmp_path / f"plain.{ending}").read_bytes()
    completed, t = output_columns(fmt, tmp_path / f"out.{ending}")
    with fits.open(tmp_path / "hess.fits") as hdus:
        for hdu, y_name in zip(hdus, ("V", "U-B")):
            header = hdu.header
            assert (header["CTYPE1"], header["CTYPE2"], header["BUNIT"]) == ("B-V", y_name, "count")
            x_edges, _ = edges(header, 1)
            y_edges, downward = edges(header, 2)
            expected, _, _ = np.histogram2d(t["B-V"] / 1000, t[y_name] / 1000,
                                            bins=[x_edges, y_edges])
            image = expected.T[::-1] if downward else expected.T
            np.testing.assert_array_equal(hdu.data, image.astype(np.int64))
            assert header["NSTARS"] == completed
            assert header["NOUTSIDE"] == completed - expected.sum()
            # The axes hold the 0.1 to 99.9 percentiles of the stars.
            for name, axis_edges in (("B-V", x_edges), (y_name, y_edges)):
                ordered = np.sort(t[name]) / 1000
                left_out = completed // 1000
                assert axis_edges[0] < ordered[left_out]
                assert ordered[completed - left_out - 1] < axis_edges[-1]
        # A wild u' (29.5) puts a few stars far outside the colour-colour panel.
        assert hdus["COLOURS"].header["NOUTSIDE"] > 0


def fitsverify_says_ok(path):
    if shutil.which("fitsverify") is None:
        pytest.skip("fitsverify is not installed")
    result = subprocess.run(["fitsverify", "-q", str(path)], capture_output=True, text=True,
                            timeout=60)
    return result.returncode == 0 and "verification OK" in result.stdout


def test_the_counts_file_is_valid_fits(quelmar_batch, cluster_csv, tmp_path):
    result = run(quelmar_batch, cluster_csv, "-o", tmp_path / "out.csv",
                 "--hess", tmp_path / "hess.fits")
    assert result.returncode == 0, result.stderr
    assert fitsverify_says_ok(tmp_path / "hess.fits")


def sloan_of(bv, v, ub):
    """u', g', r', i' that give these B-V, V and U-B (the equations inverted)."""
    gr = (bv - 0.20) / 1.02
    g = v + 0.55 * gr + 0.03
    return g + (ub + 0.83) / 0.75, g, g - gr, g - gr - 0.2


# A bright blue clump of 1000 stars with a large U-B, and a faint red one of
# 10 with a small U-B: so the panels' directions all show.
CLUMPS = [((0.0, 12.0, 0.8), 1000), ((1.5, 20.0, -0.5), 10)]


def write_clumps(path, clumps=CLUMPS):
    lines = ["u,g,r,i"]
    for (bv, v, ub), count in clumps:
        lines += [",".join(f"{m:.3f}" for m in sloan_of(bv, v, ub))] * count
    path.write_text("\n".join(lines) + "\n")


def centre_of(pixels, colour, left, right):
    """The mean column and row of the pixels of colour between two columns."""
    rows, columns = np.nonzero(np.all(pixels[:, left:right] == colour, axis=2))
    assert rows.size > 0, f"no pixel of {colour}"
    return columns.mean() + left, rows.mean()


def test_the_png_colours_and_places_its_bins(quelmar_batch, tmp_path):
    write_clumps(tmp_path / "clumps.csv")
    result = run(quelmar_batch, tmp_path / "clumps.csv", "-o", tmp_path / "out.csv", "--threads", 1,
                 "--plot", tmp_path / "clumps.png")
    assert result.returncode == 0, result.stderr
    # The same bytes on one thread as on eight.
    again = run(quelmar_batch, tmp_path / "clumps.csv", "-o", tmp_path / "out8.csv", "--threads", 8,
                "--plot", tmp_path / "clumps8.png")
    assert again.returncode == 0, again.stderr
    assert (tmp_path / "clumps8.png").read_bytes() == (tmp_path / "clumps.png").read_bytes()
    image = Image.open(tmp_path / "clumps.png")
    assert image.size == (1100, 560) and image.mode == "RGB"
    pixels = np.asarray(image)
    # The colours of a log scale from 1 to the largest bin (1000), as matplotlib draws it.
    norm, viridis = LogNorm(1, 1000), colormaps["viridis"]
    bright = np.array(viridis(norm(1000), bytes=True)[:3])
    faint = np.array(viridis(norm(10), bytes=True)[:3])
    middle = pixels.shape[1] // 2
    bar = int(pixels.shape[1] * 0.89)  # the colour bar, right of the panels
    for left, right, faint_lower in ((0, middle, True), (middle, bar, False)):
        bright_x, bright_y = centre_of(pixels, bright, left, right)
        faint_x, faint_y = centre_of(pixels, faint, left, right)
        assert bright_x < faint_x  # blue on the left
        # V: bright at the top; U-B increasing downward (the bright clump's is larger).
        assert (faint_y > bright_y) == faint_lower


def test_the_svg_renders_with_its_texts(quelmar_batch, tmp_path):
    # A name with markup, a tab and a byte that is no UTF-8: the SVG stays well-formed.
    name = tmp_path / "clumps & co\t\udcff.csv"
    write_clumps(name)
    result = run(quelmar_batch, name, "-o", tmp_path / "out.csv", "--plot", tmp_path / "clumps.svg")
    assert result.returncode == 0, result.stderr
    svg = (tmp_path / "clumps.svg").read_text()
    texts = re.findall(r"<text[^>]*>([^<]*)</text>", svg)
    for label in ("B-V", "V", "U-B", "stars per bin"):
        assert label in texts
    assert any(t.startswith("clumps &amp; co??.csv: 1,010 rows, 1,010 completed") for t in texts)
    assert "data:image/png;base64," in svg
    if shutil.which("rsvg-convert") is None:
        pytest.skip("rsvg-convert is not installed")
    rendered = subprocess.run(["rsvg-convert", str(tmp_path / "clumps.svg")], capture_output=True,
                              timeout=60, check=True).stdout
    image = Image.open(io.BytesIO(rendered))
    assert image.size == (1100, 560)


def test_a_catalogue_without_a_completed_row_draws_empty_panels(quelmar_batch, tmp_path):
    (tmp_path / "none.csv").write_text("u,g,r,i\n-9999,15,14,13\n16,,14,13\n")
    result = run(quelmar_batch, tmp_path / "none.csv", "-o", tmp_path / "out.csv",
                 "--plot", tmp_path / "none.svg", "--hess", tmp_path / "none.fits")
    assert result.returncode == 0, result.stderr
    assert "no completed row: nothing to draw" in (tmp_path / "none.svg").read_text()
    with fits.open(tmp_path / "none.fits") as hdus:
        assert [hdu.header["NSTARS"] for hdu in hdus] == [0, 0]
        assert [int(hdu.data.sum()) for hdu in hdus] == [0, 0]
        assert hdus[0].header["NREJECT"] == 2


@pytest.mark.parametrize("args,message", [
    (["--plot", "cmd.jpg"], "ends in .png or .svg"),
    (["--plot", "no/such/folder/cmd.png"], "cannot write no/such/folder/cmd.png"),
    (["--hess", "counts.png"], "ending in .fits"),
    (["--plot", "./in.csv.png", "-o", "in.csv.png"], "a file of its own"),
])
def test_a_picture_that_cannot_be_written_stops_before_any_work(quelmar_batch, tmp_path, args,
                                                                message):
    write_clumps(tmp_path / "in.csv")
    result = run(quelmar_batch, "in.csv", "-o", "out.csv", *args, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv"]


def test_a_failed_run_leaves_neither_table_nor_pictures(quelmar_batch, tmp_path):
    (tmp_path / "in.csv").write_text('u,g,r,i\n16,15,14,13\n"17,16,15,14\n')  # a quote left open
    result = run(quelmar_batch, "in.csv", "-o", "out.csv", "--plot", "cmd.png", "--hess",
                 "hess.fits", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv"]
