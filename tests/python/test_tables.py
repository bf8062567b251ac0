"""quelmar.transform_table on pandas, astropy and dicts, and agreement with
quelmar-batch on the same files."""

import re
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest
from astropy import units
from astropy.io import fits
from astropy.table import QTable, Table

import quelmar

NEW_COLUMNS = list(quelmar.COLUMN_NAMES) + ["status"]
SAMPLE = "tests/data/sdss_cas_sample.csv"


def sdss_frame():
    return pd.DataFrame({
        "objID": [1, 2, 3],
        "psfMag_u": [16.5, 40.0, 17.0],
        "psfMag_g": [15.2, 15.2, 16.0],
        "psfMag_r": [14.7, 14.7, 15.5],
        "psfMag_i": [14.5, 14.5, 15.3],
        "psfMagErr_u": [0.05, 0.05, 0.05],
        "psfMagErr_g": [0.02, 0.02, None],
    })


def test_pandas_frame_gets_the_batch_columns():
    frame = sdss_frame()
    out = quelmar.transform_table(frame)
    assert list(out.columns) == list(frame.columns) + NEW_COLUMNS
    assert list(frame.columns) == list(sdss_frame().columns), "the input is not changed"
    assert all(out[name].dtype == np.float32 for name in quelmar.COLUMN_NAMES)
    assert list(out["status"]) == ["Completed", "Error with u'", "Completed"]
    assert out["U-B"][0] == np.float32(quelmar.transform(16.5, 15.2, 14.7, 14.5).UB)
    assert out["dU-B"][0] > 0 and np.isnan(out["dU-B"][2]) and np.isnan(out["dB"][0])


def test_text_columns_are_read_as_the_window_reads_fields():
    frame = pd.DataFrame({"u": ["16.5", "16,5", " 16.5abc", None], "g": ["15.2"] * 4,
                          "r": ["14.7"] * 4, "i": ["14.5"] * 4, "du": ["0.05", "0.05", "1", ""],
                          "dg": ["0.02"] * 4})
    out = quelmar.transform_table(frame)
    assert list(out["status"]) == ["Completed", "Error with u'", "Completed", "Error with u'"]
    assert out["dU-B"][0] > 0 and np.isnan(out["dU-B"][2])


def test_astropy_tables_keep_their_kind_and_carry_mag():
    for kind in (Table, QTable):
        table = kind({"umag": [16.5] * 2, "gmag": [15.2] * 2, "rmag": [14.7] * 2,
                      "imag": [14.5, 14.5]})
        if kind is QTable:
            table["umag"] = table["umag"] * units.mag
        out = quelmar.transform_table(table)
        assert type(out) is kind
        assert out.colnames == table.colnames + NEW_COLUMNS
        assert out["U"].unit == units.mag and out["Rc-Ic"].unit == units.mag
        assert out["U"].dtype == np.float32
        assert list(out["status"]) == ["Completed"] * 2


def test_a_dict_of_columns_and_named_columns():
    out = quelmar.transform_table({"a": [16.5], "b": [15.2], "c": [14.7], "d": [14.5]},
                                  u="a", g="b", r="c", i="d")
    assert list(out) == ["a", "b", "c", "d"] + NEW_COLUMNS
    assert out["status"][0] == "Completed"


@pytest.mark.parametrize("table, kwargs, match", [
    ({"u": [1], "g": [1], "r": [1]}, {}, "no column for the i' magnitude"),
    ({"u": [1], "umag": [1], "g": [1], "r": [1], "i": [1]}, {},
     "more than one column could be the u' magnitude: u, umag; pick one with u=\"NAME\""),
    ({"u": [1], "g": [1], "r": [1], "i": [1]}, {"du": "sigma"}, 'du="sigma": the input has no'),
])
def test_column_problems_are_value_errors(table, kwargs, match):
    with pytest.raises(ValueError, match=match):
        quelmar.transform_table(table, **kwargs)


def test_two_columns_of_one_name_get_quelmar_batchs_message(quelmar_batch, tmp_path):
    (tmp_path / "twice.csv").write_text("u,u,g,r,i\n16.5,16.6,15.2,14.7,14.5\n")
    batch = subprocess.run([quelmar_batch, "--no-progress", str(tmp_path / "twice.csv")],
                           capture_output=True, text=True)
    assert batch.returncode != 0
    message = batch.stderr.strip().removeprefix("quelmar-batch: ")
    frame = pd.DataFrame([[16.5, 16.6, 15.2, 14.7, 14.5]], columns=["u", "u", "g", "r", "i"])
    with pytest.raises(ValueError) as raised:
        quelmar.transform_table(frame)
    # The same words; each names its own way of picking a column.
    assert str(raised.value) == message.replace("--u NAME", 'u="NAME"')


def test_another_librarys_table_is_named_with_the_way_to_convert_it():
    kinds = [("polars.dataframe.frame", "DataFrame"), ("pyarrow.lib", "Table")]
    for module, name in kinds:
        table = type(name, (), {"__module__": module, "to_pandas": lambda self: None})()
        with pytest.raises(TypeError, match=rf"got {re.escape(module)}\.{name} \(convert it "
                                            rf"with \.to_pandas\(\)"):
            quelmar.transform_table(table)


def test_its_own_output_again_adds_suffixed_columns():
    once = quelmar.transform_table(sdss_frame())
    twice = quelmar.transform_table(once)
    assert list(twice.columns) == list(once.columns) + [name + "_2" for name in NEW_COLUMNS]
    assert (twice["U_2"].isna() == once["U"].isna()).all()


def test_not_a_table_or_not_numbers_is_a_type_error():
    with pytest.raises(TypeError, match="table"):
        quelmar.transform_table([[16.5, 15.2, 14.7, 14.5]])
    with pytest.raises(TypeError, match="u .column 'u'"):
        quelmar.transform_table({"u": [1 + 1j], "g": [1], "r": [1], "i": [1]})


def test_a_csv_gives_what_quelmar_batch_gives(quelmar_batch, tmp_path):
    batch = subprocess.run([quelmar_batch, "--no-progress", SAMPLE], check=True,
                           capture_output=True, text=True).stdout
    expected = pd.read_csv(pd.io.common.StringIO(batch), dtype=str, keep_default_na=False)
    out = quelmar.transform_table(pd.read_csv(SAMPLE, dtype=str, keep_default_na=False))
    for name in quelmar.COLUMN_NAMES:
        texts = ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                 for v in out[name]]
        assert texts == list(expected[name]), name
    assert list(out["status"]) == list(expected["status"])


def test_float32_results_are_bit_identical_to_batch_fits(quelmar_batch, tmp_path):
    rng = np.random.default_rng(123)
    n = 5000
    columns = {band: rng.uniform(-1, 31, n).astype(np.float32) for band in "ugri"}
    columns.update({"e_" + band + "mag": rng.uniform(-0.1, 0.5, n).astype(np.float32)
                    for band in "ugri"})
    Table(columns).write(tmp_path / "in.fits")
    subprocess.run([quelmar_batch, "--no-progress", str(tmp_path / "in.fits"), "-o",
                    str(tmp_path / "out.fits")], check=True, capture_output=True)
    with fits.open(tmp_path / "out.fits") as hdus:
        batch = hdus[1].data
        ours = quelmar.transform(*(columns[b] for b in "ugri"),
                                 *(columns["e_" + b + "mag"] for b in "ugri"))
        for key, name in zip(quelmar.RESULT_NAMES, quelmar.COLUMN_NAMES):
            name = "U_2" if name == "U" else name  # beside u: FITS names match in any case
            assert (np.asarray(batch[name], np.float32).view(np.uint32) ==
                    getattr(ours, key).view(np.uint32)).all(), name
        assert [s.strip() for s in batch["status"]] == list(ours.status)


def _masked(kind, values, mask):
    from astropy.table import MaskedColumn
    from astropy.utils.masked import Masked
    if kind == "MaskedColumn":
        return MaskedColumn(values, mask=mask)
    if kind == "numpy.ma":
        return np.ma.array(values, mask=mask)
    if kind == "Masked":
        return Masked(np.asarray(values), mask=mask)
    if kind == "Masked Quantity":
        return Masked(np.asarray(values) * units.mag, mask=mask)
    if kind == "Masked Quantity in mmag":
        return Masked(np.asarray(values) * 1000 * units.mmag, mask=mask)
    return MaskedColumn([f"{v}" for v in values], mask=mask)  # text


@pytest.mark.parametrize("kind", ["MaskedColumn", "numpy.ma", "Masked", "Masked Quantity",
                                  "Masked Quantity in mmag", "text"])
def test_a_value_under_a_mask_is_not_given(kind):
    # The hidden values are usable ones: only the mask says they are absent.
    u = _masked(kind, [16.5, 16.5], [True, False])
    du = _masked(kind, [0.05, 0.05], [False, True])
    table = (QTable if "Quantity" in kind else Table)(
        {"u": u, "g": [15.2, 15.2], "r": [14.7, 14.7], "i": [14.5, 14.5], "du": du,
         "dg": [0.02] * 2, "dr": [0.02] * 2})
    if "Quantity" in kind:
        for band in ("g", "r", "i", "dg", "dr"):
            table[band] = table[band] * units.mag
    out = quelmar.transform_table(table)
    assert list(out["status"]) == ["Error with u'", "Completed"], "a masked magnitude is the error"
    assert np.isnan(np.asarray(out["dU"], dtype=np.float32)[1]), "a masked uncertainty is absent"
    assert np.asarray(out["dV"], dtype=np.float32)[1] > 0, "the given ones still count"
    if kind != "text":
        assert list(quelmar.transform(u, 15.2, 14.7, 14.5, du=du).status) == list(out["status"])


def test_a_text_column_with_decimal_commas_is_named_in_a_warning():
    frame = pd.DataFrame({"u": ["16,5", "17,1"], "g": ["15.2"] * 2, "r": ["14.7"] * 2,
                          "i": ["14.5"] * 2, "du": ["0.05"] * 2})
    with pytest.warns(UserWarning, match=r"column 'u' holds numbers with a decimal comma \('16,5'\)"):
        out = quelmar.transform_table(frame)
    assert list(out["status"]) == ["Error with u'"] * 2, "still no number, as in the window"
    frame["u"] = ["16.5", "x,y"]  # some numbers: no warning
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quelmar.transform_table(frame)


def test_a_file_of_decimal_commas_says_so_in_its_summary_in_the_warnings_words(tmp_path):
    import quelmar.dask
    source = tmp_path / "stars.tsv"
    source.write_text("name\tu\tg\tr\ti\n" + "".join(
        f"s{k}\t16,5\t15,2\t14,7\t14,5\n" for k in range(40)))
    said = ("column 'u' holds numbers with a decimal comma ('16,5'), which are no numbers here "
            "(\".\" is the decimal point): read the file with decimal=\",\" (pandas)")
    assert said in str(quelmar.transform_file(source, tmp_path / "o.tsv"))
    # Cut in blocks, each of them a task: the same words from the blocks' counts.
    (tmp_path / "out").mkdir()
    blocks = quelmar.dask.transform_files([str(source)], tmp_path / "out", block_size=200)
    assert said in str(blocks[0])
    with pytest.warns(UserWarning, match=re.escape(said)):
        quelmar.transform_table(pd.read_csv(source, sep="\t", dtype=str))


def test_sdss_vector_columns_are_read_as_quelmar_batch_reads_them(quelmar_batch, tmp_path):
    rng = np.random.default_rng(7)
    table = Table({"objID": np.arange(50),
                   "PSFMAG": rng.uniform(14, 22, (50, 5)).astype(np.float32),
                   "PSFMAGERR": rng.uniform(0.01, 0.2, (50, 5)).astype(np.float32)})
    assert quelmar.find_columns(table)["u"] == "PSFMAG[0]"
    assert quelmar.find_columns(table)["di"] == "PSFMAGERR[3]"
    ours = quelmar.transform_table(table)
    table.write(tmp_path / "in.fits")
    subprocess.run([quelmar_batch, "--no-progress", str(tmp_path / "in.fits"), "-o",
                    str(tmp_path / "out.fits")], check=True, capture_output=True)
    batch = Table.read(tmp_path / "out.fits")
    for name in quelmar.COLUMN_NAMES:
        assert (np.asarray(batch[name], np.float32).view(np.uint32) ==
                np.asarray(ours[name], np.float32).view(np.uint32)).all(), name
    # An element past SDSS's five bands, named.
    wide = Table({"spec": np.tile(np.float32([0, 0, 0, 0, 0, 0, 0, 16.5]), (2, 1)),
                  "g": [15.2, 15.2], "r": [14.7, 14.7], "i": [14.5, 14.5]})
    with pytest.warns(UserWarning, match="no uncertainty"):
        assert list(quelmar.transform_table(wide, u="spec[7]")["U"]) == [np.float32(15.75)] * 2
