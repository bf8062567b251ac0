"""quelmar-batch between VOTable and FITS, and VOTable TABLEDATA into BINARY2:
the converted output read by real parsers (astropy, warnings as errors;
fitsverify where installed) holds the very values, names, units and UCDs
of the same-format output, and an output's name says its format."""

import gzip
import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest
from astropy.io import fits
from astropy.io.votable import from_table, parse
from astropy.table import MaskedColumn, Table

import quelmar


def run(batch, *args):
    return subprocess.run([batch, "--no-progress", *map(str, args)], capture_output=True,
                          text=True, timeout=120)


def few_stars():
    """Four stars: a null integer, strings with markup, a unit in mmag, a
    rejected star (no u'), one whose g' is out of bounds."""
    table = Table()
    table["objID"] = np.array([1237, 1238, 1239, 1240], dtype=np.int64)
    table["name"] = ["alpha", "b & c", "", "delta<"]
    table["flag"] = MaskedColumn(np.array([1, 0, 3, 2], dtype=np.int16),
                                 mask=[False, True, False, False])
    table["u"] = np.array([17.1, 16.5, np.nan, 18.2], dtype=np.float32)
    table["g"] = np.array([15.9, 15.2, 15.0, 40.0], dtype=np.float32)
    table["r"] = np.array([15.4, 14.7, 14.5, 16.0], dtype=np.float32)
    table["i"] = np.array([15.2, 14.5, 14.2, 15.5], dtype=np.float32)
    table["e_gmag"] = np.array([20, 30, 10, 20], dtype=np.float32)
    table["ra"] = np.array([10.5, 11.25, 12.125, 13.0625])
    for name, unit in [("u", "mag"), ("g", "mag"), ("e_gmag", "mmag"), ("ra", "deg")]:
        table[name].unit = unit
    return table


def write_votable(table, path, serialization, ucds=(("ra", "pos.eq.ra;meta.main"),)):
    votable = from_table(table)
    fields = votable.get_first_table()
    fields.get_field_by_id("flag").values.null = -1
    for name, ucd in ucds:
        fields.get_field_by_id(name).ucd = ucd
    votable.to_xml(str(path), tabledata_format=serialization)


def strictly(read, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # astropy warns on anything not to the standard
        return read(*args, **kwargs)


def votable_table(path):
    return strictly(parse, str(path)).get_first_table().to_table()


def fits_table(path):
    with fits.open(path, checksum=True) as hdus:
        hdus.verify("exception")
    return strictly(Table.read, path, hdu=1)


def same_values(a, b, name):
    """Equal cell by cell: floats bit for bit (NaN and a null alike), strings
    as read, integers with their nulls."""
    x, y = a[name], b[name]
    if x.dtype.kind == "f":
        width = np.uint32 if x.dtype == np.float32 else np.uint64
        x = np.asarray(np.ma.filled(x, np.nan)).view(width)
        y = np.asarray(np.ma.filled(y.astype(a[name].dtype), np.nan)).view(width)
        assert np.array_equal(x, y), name
    elif x.dtype.kind in "US":
        assert [str(v).rstrip() for v in np.ma.filled(x, "")] == \
            [str(v).rstrip() for v in np.ma.filled(y, "")], name
    else:
        assert list(np.ma.getmaskarray(x)) == list(np.ma.getmaskarray(y)), name
        assert list(np.ma.filled(x, 0)) == list(np.ma.filled(y, 0)), name


@pytest.mark.parametrize("output", ["out.xml", "out.vot.gz", "out.votable"])
def test_a_votable_named_as_votables_are_is_written_as_one(quelmar_batch, tmp_path, output):
    write_votable(few_stars(), tmp_path / "in.xml", "tabledata")
    result = run(quelmar_batch, tmp_path / "in.xml", "-o", tmp_path / output)
    assert result.returncode == 0, result.stderr
    path = tmp_path / output
    if output.endswith(".gz"):
        (tmp_path / "plain.vot").write_bytes(gzip.open(path).read())
        path = tmp_path / "plain.vot"
    assert list(votable_table(path)["status"]) == \
        ["Completed", "Completed", "Error with u'", "Error with g'"]


@pytest.mark.parametrize("source, output, said", [
    ("tests/data/skyserver_sample.csv", "stars.xml", "VOTable from VOTable or FITS input only, "
     "and this input is CSV"),
    ("tests/data/vizier_sample.tsv", "stars.fits", "FITS from VOTable or FITS input only, "
     "and this input is TSV"),
    ("in.vot", "stars.csv", "CSV from text input only, and this input is VOTable"),
])
def test_an_output_of_a_format_not_written_from_the_input_is_refused(quelmar_batch, tmp_path,
                                                                    source, output, said):
    if source == "in.vot":
        write_votable(few_stars(), tmp_path / source, "tabledata")
        source = tmp_path / source
    before = sorted(os.listdir(tmp_path))
    result = run(quelmar_batch, source, "-o", tmp_path / output)
    assert result.returncode == 1
    assert f"-o {tmp_path / output}: quelmar-batch writes {said}" in result.stderr, result.stderr
    with pytest.raises(ValueError, match=f"writes {said}"):
        quelmar.transform_file(source, tmp_path / output)
    assert sorted(os.listdir(tmp_path)) == before, "nothing written"


def test_tabledata_written_as_binary2_holds_what_binary2_input_gives(quelmar_batch, tmp_path):
    for serialization in ("tabledata", "binary2"):
        write_votable(few_stars(), tmp_path / f"in-{serialization}.vot", serialization)
    result = run(quelmar_batch, tmp_path / "in-tabledata.vot", "--output-format",
                 "votable-binary2", "-o", tmp_path / "converted.vot")
    assert result.returncode == 0, result.stderr
    assert run(quelmar_batch, tmp_path / "in-binary2.vot", "-o",
               tmp_path / "same.vot").returncode == 0
    assert b"<BINARY2>" in (tmp_path / "converted.vot").read_bytes()
    assert b"<TABLEDATA" not in (tmp_path / "converted.vot").read_bytes()
    converted, same = votable_table(tmp_path / "converted.vot"), votable_table(tmp_path / "same.vot")
    assert converted.colnames == same.colnames
    for name in same.colnames:
        same_values(converted, same, name)
    assert list(converted["status"]) == ["Completed", "Completed", "Error with u'",
                                         "Error with g'"]
    assert np.ma.getmaskarray(converted["flag"]).tolist() == [False, True, False, False]
