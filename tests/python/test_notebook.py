"""quelmar as an astronomer uses it in a notebook: results that save, print
and travel like any table, units honoured, columns found or named, and the
same rules as quelmar-batch's."""

import copy
import pickle
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest
from astropy import units
from astropy.table import Column, MaskedColumn, QTable, Table

import quelmar

SAMPLE = "tests/data/skyserver_sample.csv"


def sample_table():
    return Table.read(SAMPLE, format="ascii.csv", comment="#")


@pytest.mark.parametrize("suffix, options", [
    ("fits", {}), ("ecsv", {}), ("vot", {"format": "votable"}), ("csv", {}),
])
def test_a_result_table_saves_and_reads_back_equal(tmp_path, suffix, options):
    out = quelmar.transform_table(sample_table())
    path = tmp_path / f"out.{suffix}"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out.write(path, **options)
        back = Table.read(path, **options)
    assert list(back["status"]) == ["Completed", "Completed"]
    for name in quelmar.COLUMN_NAMES:
        assert list(quelmar.format_texts(back[name])) == list(quelmar.format_texts(out[name])), name
    if suffix != "csv":
        assert back["V"].unit == units.mag
        assert back["V"].dtype.kind == "f" and back["V"].dtype.itemsize == 4


def test_results_print_as_the_window_shows_them():
    out = quelmar.transform_table(sample_table())
    assert out["V"].pformat()[-2:] == ["14.895", "17.693"]
    result = quelmar.transform([16.5, 30.5], 15.2, 14.7, 14.5, dg=0.02, dr=0.02)
    texts = result.texts()
    assert list(texts["V"]) == ["14.895", ""] and list(texts["dB-V"]) == ["0.041", ""]
    assert list(texts["status"]) == ["Completed", "Error with u'"]
    assert list(quelmar.format_texts(np.float32([0.0005, np.nan]))) == ["0.001", ""]


def test_pandas_to_csv_gives_quelmar_batchs_texts_and_keeps_the_users_floats(
        quelmar_batch, tmp_path):
    frame = pd.read_csv(SAMPLE, comment="#")
    out = quelmar.transform_table(frame)
    texts = out.assign(**{name: quelmar.format_texts(out[name]) for name in quelmar.COLUMN_NAMES})
    texts.to_csv(tmp_path / "ours.csv", index=False)
    batch = subprocess.run([quelmar_batch, "--no-progress", SAMPLE, "-o", tmp_path / "batch.csv"],
                           capture_output=True, check=True)
    assert batch.returncode == 0
    ours = pd.read_csv(tmp_path / "ours.csv", dtype=str, keep_default_na=False)
    theirs = pd.read_csv(tmp_path / "batch.csv", dtype=str, keep_default_na=False, comment="#")
    for name in quelmar.COLUMN_NAMES + ("status",):
        assert list(ours[name]) == list(theirs[name]), name
    assert list(ours["ra"]) == ["229.52466", "229.56212"], "the user's columns are not rounded"


def test_units_are_honoured_wherever_astropy_carries_them():
    mmag = quelmar.transform(Column([16500.0], unit="mmag"), 15.2, 14.7, 14.5)
    assert list(mmag.status) == ["Completed"] and mmag.U[0] == np.float32(15.75)
    ab = quelmar.transform(16.5 * units.ABmag, 15.2 * units.mag, 14.7, 14.5)
    assert ab.status == "Completed" and ab.U == np.float32(15.75)
    masked = quelmar.transform(MaskedColumn([16.5, 19.874], mask=[True, False], unit="mag"),
                               [15.2, 18.112], 17.405, 17.129)
    assert list(masked.status) == ["Error with u'", "Completed"]
    for bad, name in [(Column([16.5], unit="Jy"), "u"), (16.5 * units.dex, "u")]:
        with pytest.raises(ValueError, match=f"^{name}: a quantity in .* is not a magnitude"):
            quelmar.transform(bad, 15.2, 14.7, 14.5)
    qtable = QTable({"u": [16500.0] * units.mmag, "g": [15.2] * units.mag,
                     "r": [14.7] * units.mag, "i": [14.5] * units.mag})
    assert list(quelmar.transform_table(qtable)["status"]) == ["Completed"]
    flux = Table({"u": Column([3.6e-3], unit="Jy"), "g": [15.2], "r": [14.7], "i": [14.5]})
    # A table's column in quelmar-batch's words, as the same table's file.
    with pytest.raises(quelmar.CatalogueError,
                       match="^column u for the u' magnitude is in Jy, which is no magnitude"):
        quelmar.transform_table(flux)


def test_a_result_pickles_copies_and_travels_through_dask():
    import dask

    result = quelmar.transform([16.5, 19.874], [15.2, 18.112], [14.7, 17.405], [14.5, 17.129],
                               dg=0.02)
    for twin in (pickle.loads(pickle.dumps(result)), copy.copy(result), copy.deepcopy(result)):
        assert list(twin.status) == ["Completed", "Completed"]
        assert twin.V.tobytes() == result.V.tobytes() and twin.dBV.tobytes() == result.dBV.tobytes()
    delayed = dask.delayed(quelmar.transform)(16.5, 15.2, 14.7, 14.5)
    computed = delayed.compute(scheduler="processes", num_workers=1)
    assert computed.status == "Completed" and computed.U == np.float32(15.75)


@pytest.mark.parametrize("name", ["u_mag_err", "u_magerr", "umagerr", "sigu", "e_u_mag", "sigma_u"])
def test_the_common_uncertainty_spellings_are_found(name):
    table = {"u_mag": [16.5], "g_mag": [15.2], "r_mag": [14.7], "i_mag": [14.5], name: [0.05],
             name.replace("u", "g", 1): [0.02]}
    assert quelmar.find_columns(table)["du"] == name
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = quelmar.transform_table(table)
    assert quelmar.format_texts(out["dU-B"])[0] == "0.053", "dU-B from du and dg"


def test_no_uncertainty_column_is_said_and_errors_speak_python():
    with pytest.warns(UserWarning, match="no uncertainty column was found beside 'u', 'g'"):
        quelmar.transform_table({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5],
                                 "u_sd": [0.05]})
    assert quelmar.find_columns({"u": [1], "g": [1], "r": [1], "i": [1]})["dg"] is None
    with pytest.raises(quelmar.ColumnError, match=r'name it with g="NAME"$'):
        quelmar.transform_table({"u": [1], "r": [1], "i": [1]})
    with pytest.raises(quelmar.ColumnError, match="--") as error:
        raise quelmar.ColumnError("--")
    assert issubclass(quelmar.ColumnError, ValueError) and error.type is quelmar.ColumnError
    with pytest.raises(quelmar.ColumnError, match=r"\(u=, g=\)"):
        quelmar.transform_table({"u": [1], "g": [1], "r": [1], "i": [1]}, g="u")


def test_a_subnormal_cell_is_one_star_in_every_front_end(quelmar_batch, tmp_path):
    subnormal = np.frombuffer(np.uint32(1).tobytes(), np.float32)[0]  # 1.4e-45
    table = Table({"u": np.float32([16.5, 16.5]), "g": np.float32([15.2, 15.2]),
                   "r": np.float32([14.7, 14.7]), "i": np.float32([14.5, 14.5]),
                   "du": np.float32([subnormal, 0.05])})
    table.write(tmp_path / "in.fits")
    batch = subprocess.run([quelmar_batch, "--no-progress", tmp_path / "in.fits", "-o",
                            tmp_path / "out.fits"], capture_output=True)
    assert batch.returncode == 0, batch.stderr
    fits_out = Table.read(tmp_path / "out.fits")
    ours = quelmar.transform_table(table)
    assert list(fits_out["status"]) == list(ours["status"]) == ["Completed", "Completed"]
    for name in quelmar.COLUMN_NAMES:
        # Beside u and du, U and dU are U_2 and dU_2: FITS names match in any case.
        fits_name = name + "_2" if name.lower() in table.colnames else name
        assert (np.asarray(fits_out[fits_name], dtype=np.float32).tobytes() ==
                np.asarray(ours[name], dtype=np.float32).tobytes()), name


def test_to_pandas_to_table_and_series_aligned_on_their_index():
    u = pd.Series([16.5, 19.874], index=["b", "a"])
    g = pd.Series([18.112, 15.2], index=["a", "b"])
    result = quelmar.transform(u, g, pd.Series([14.7, 17.405], index=["b", "a"]), 14.5)
    frame = result.to_pandas()
    assert list(frame.index) == ["a", "b"]
    assert list(frame["status"]) == ["Completed", "Completed"]
    assert frame.loc["b", "U"] == np.float32(15.75), "u and g of star b paired by label"
    assert list(result.to_pandas(index=[7, 8]).index) == [7, 8]
    missing = quelmar.transform(pd.Series([16.5], index=["x"]), pd.Series([15.2], index=["y"]),
                                14.7, 14.5)
    assert list(missing.to_pandas()["status"]) == ["Error with g'", "Error with u'"]
    table = result.to_table()
    assert table.colnames == list(quelmar.COLUMN_NAMES) + ["status"]
    assert table["U"].unit == units.mag and table["U"].pformat()[-2:] == ["19.106", "15.750"]


def test_a_masked_table_gets_masked_results():
    table = Table({"u": MaskedColumn([16.5, 0.0], mask=[False, True]), "g": [15.2, 15.2],
                   "r": [14.7, 14.7], "i": [14.5, 14.5]}, masked=True)
    out = quelmar.transform_table(table)
    assert isinstance(out["U"], MaskedColumn)
    assert list(out["U"].mask) == [False, True]
    plain = quelmar.transform_table(Table({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5]}))
    assert not isinstance(plain["U"], MaskedColumn)


def test_the_right_function_is_named_for_each_kind_of_frame():
    import dask.dataframe as dd

    frame = pd.DataFrame({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5]})
    ddf = dd.from_pandas(frame, npartitions=1)
    with pytest.raises(TypeError, match=r"quelmar\.dask\.transform\(ddf"):
        quelmar.transform_table(ddf)
    from quelmar import dask as quelmar_dask

    with pytest.raises(TypeError, match=r"quelmar\.transform_table\(df"):
        quelmar_dask.transform(frame)
    out = quelmar_dask.transform(ddf, threads=2).compute(scheduler="synchronous")
    assert list(out["status"]) == ["Completed"]


def test_scalars_booleans_stub_and_public_names():
    one = quelmar.transform_table({"u": 16.5, "g": 15.2, "r": 14.7, "i": 14.5, "du": 0.05})
    assert list(one["status"]) == ["Completed"] and one["U"].shape == (1,)
    with pytest.raises(TypeError, match="bool"):
        quelmar.transform_table({"u": np.array([True], dtype=object), "g": [15.2], "r": [14.7],
                                 "i": [14.5]})
    with pytest.raises(TypeError, match="bool"):
        quelmar.transform(True, 15.2, 14.7, 14.5)
    assert isinstance(quelmar.transform(16.5, 15.2, 14.7, 14.5).status, str)
    public = [name for name in dir(quelmar)]
    assert "np" not in public and "os" not in public and "Mapping" not in public
    assert {"transform", "transform_table", "format_texts", "find_columns", "ColumnError",
            "Result", "dask"} <= set(public)


def test_a_result_behaves_as_the_table_of_stars_it_is():
    result = quelmar.transform([16.5, 19.874, 40.0], [15.2, 18.112, 15.0], [14.7, 17.405, 14.0],
                               [14.5, 17.129, 13.0], dg=0.02, dr=0.02)
    assert len(result) == 3 and result.shape == (3,)
    assert list(result.completed) == [True, True, False]
    assert result["B-V"] is result.BV and "Rc-Ic" in result and "status" in result
    # One set of keys: the Result's, its texts' and its pandas table's.
    keys = list(quelmar.COLUMN_NAMES) + ["status"]
    assert list(result) == list(result.keys()) == list(result.texts()) == keys
    assert list(result.to_pandas().columns) == keys and "BV" not in result
    with pytest.raises(KeyError, match="'B-V'"):
        result["BV"]
    cases = [(1, ()), (slice(1, None), (2,)), (result.completed, (2,)), ([2, 0], (2,))]
    for key, shape in cases:
        part = result[key]
        assert isinstance(part, quelmar.Result) and part.shape == shape
        assert list(np.atleast_1d(part.status)) == list(np.atleast_1d(result.status[key]))
        assert np.array_equal(part.BV, result.BV[key], equal_nan=True)
    assert result[1] == quelmar.transform(19.874, 18.112, 17.405, 17.129, dg=0.02, dr=0.02)
    assert result != result[:2] and not (result == "x")
    html = result._repr_html_()
    assert html.startswith("<div><p>quelmar.Result: 3 stars (shape (3,)), 2 completed, 1 rejected")
    assert "<th>B-V</th>" in html and "<td>0.710</td>" in html and "Error with u&#x27;" in html
    many = quelmar.transform(np.full(1000, 16.5), 15.2, 14.7, 14.5)._repr_html_()
    assert many.count("<tr>") == 12, "the first and last five stars, and a row of dots"


def test_a_result_gives_numpy_a_structured_array_and_scalars_for_a_scalar():
    result = quelmar.transform([[16.5, 40.0]], 15.2, 14.7, 14.5, dg=0.02, dr=0.02)
    table = np.asarray(result)
    assert table.shape == (1, 2) and table.dtype.names == quelmar.COLUMN_NAMES + ("status",)
    assert table["B-V"].tobytes() == result.BV.tobytes()
    assert list(table["status"][0]) == ["Completed", "Error with u'"]
    with pytest.raises(TypeError, match="structured array"):
        np.asarray(result, dtype=np.float64)
    one = result[0, 0]
    assert isinstance(one.V, np.float32) and isinstance(one["B-V"], np.float32)
    assert isinstance(one.status_code, np.uint8) and one.completed is np.True_
    assert one.texts()["dB-V"] == "0.041" and one.texts()["status"] == "Completed"
    assert quelmar.format_texts(np.float32(14.8949995)) == "14.895"


def test_a_large_result_shows_at_once():
    import time
    import tracemalloc

    n = 10**7
    small = quelmar.transform([16.5, 40.0], 15.2, 14.7, 14.5)
    # Ten million stars that take no memory: each result one value broadcast.
    arrays = {key: np.broadcast_to(getattr(small, key)[0], (n,)) for key in quelmar.RESULT_NAMES}
    codes = np.zeros(n, dtype=np.uint8)
    codes[-3:] = 1
    result = quelmar.Result(arrays, codes)
    times = []
    tracemalloc.start()
    for _ in range(3):
        started = time.perf_counter()
        html = result._repr_html_()
        times.append(time.perf_counter() - started)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert "10000000 stars" in html and f"{n - 3} completed, 3 rejected" in html
    assert html.count("<td>14.895</td>") == 10 and "<th>9999999</th>" in html
    assert min(times) < 0.05 and peak < 50 * 2**20, (times, peak)
