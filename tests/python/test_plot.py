"""Result.plot and transform_file(plot=, hess=): the same two panels as
quelmar-batch --plot, from the same counts."""

import subprocess

import matplotlib
import numpy as np
import pytest
from astropy.io import fits

import quelmar

matplotlib.use("Agg")


def stars(n=5000, seed=3):
    """u', g', r', i' of a main sequence and a giant branch, as "%.3f" texts."""
    rng = np.random.default_rng(seed)
    gr = rng.uniform(0.2, 1.4, n)
    giant = rng.uniform(0, 1, n) < 0.2
    g = np.where(giant, 14.5 - 3.0 * (gr - 0.5), 14.5 + 5.0 * (gr - 0.2)) + rng.normal(0, 0.1, n)
    mags = [g + 1.0 + 1.4 * gr, g, g - gr, g - gr - 0.2 - 0.4 * gr]
    mags[0][::500] = -9999.0  # rejected
    return [np.char.mod("%.3f", m) for m in mags]


def panels_drawn(figure):
    """The counts of each panel's mesh (masked bins as 0), rows in increasing y."""
    meshes = [axes.collections[0] for axes in figure.axes[:2]]
    return [np.ma.filled(mesh.get_array(), 0).reshape(mesh._coordinates.shape[0] - 1, -1)
            for mesh in meshes]


def test_the_plot_draws_quelmar_batchs_counts(quelmar_batch, tmp_path):
    texts = stars()
    lines = ["u,g,r,i"] + [",".join(row) for row in zip(*texts)]
    (tmp_path / "stars.csv").write_text("\n".join(lines) + "\n")
    subprocess.run([quelmar_batch, "--no-progress", tmp_path / "stars.csv", "-o",
                    tmp_path / "out.csv", "--hess", tmp_path / "hess.fits"], check=True,
                   capture_output=True, timeout=60)
    result = quelmar.transform(*(t.astype(np.float32) for t in texts))
    figure = result.plot()
    assert isinstance(figure, matplotlib.figure.Figure)
    with fits.open(tmp_path / "hess.fits") as hdus:
        for drawn, hdu, axes, name in zip(panels_drawn(figure), hdus, figure.axes, ("V", "U-B")):
            np.testing.assert_array_equal(drawn, hdu.data[::-1])  # FITS: the bottom row first
            assert (axes.get_xlabel(), axes.get_ylabel()) == ("B-V", name)
            assert axes.yaxis_inverted() and not axes.xaxis_inverted()
            x_low, x_high = axes.get_xlim()
            first = hdu.header["CRVAL1"] - hdu.header["CDELT1"] / 2
            assert x_low == pytest.approx(first)
            assert x_high == pytest.approx(first + hdu.header["NAXIS1"] * hdu.header["CDELT1"])
            assert axes.get_title().startswith(f"{hdu.header['NOUTSIDE']:,} of 4,990 stars")
    assert figure.axes[2].get_ylabel() == "stars per bin"
    assert "5,000 stars, 4,990 completed, 10 rejected" in figure._suptitle.get_text()


def test_the_plot_goes_on_axes_given(quelmar_batch):
    from matplotlib.figure import Figure

    own = Figure()
    axes = own.subplots(1, 2)
    result = quelmar.transform(*(t.astype(np.float32) for t in stars(200)))
    assert result.plot(ax=axes) is own
    with pytest.raises(ValueError, match="two Axes"):
        result.plot(ax=[axes[0]])


def test_transform_file_writes_the_pictures_as_quelmar_batch(quelmar_batch, tmp_path):
    texts = stars(300)
    (tmp_path / "in.csv").write_text("u,g,r,i\n" + "\n".join(",".join(r) for r in zip(*texts)))
    quelmar.transform_file(tmp_path / "in.csv", tmp_path / "out.csv", plot=tmp_path / "cmd.svg",
                           hess=tmp_path / "hess.fits", threads=2)
    subprocess.run([quelmar_batch, "--no-progress", tmp_path / "in.csv", "-o", tmp_path / "b.csv",
                    "--plot", tmp_path / "b.svg", "--hess", tmp_path / "b.fits"], check=True,
                   capture_output=True, timeout=60)
    assert (tmp_path / "cmd.svg").read_bytes() == (tmp_path / "b.svg").read_bytes()
    assert (tmp_path / "hess.fits").read_bytes() == (tmp_path / "b.fits").read_bytes()
    with pytest.raises(quelmar.CatalogueError, match=r"plot= cmd\.jpg"):
        quelmar.transform_file(tmp_path / "in.csv", tmp_path / "out2.csv", plot="cmd.jpg")
    assert not (tmp_path / "out2.csv").exists()
