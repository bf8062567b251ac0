"""quelmar-batch between VOTable and FITS, and VOTable TABLEDATA into BINARY2:
the converted output read by real parsers (astropy, warnings as errors;
fitsverify where installed) holds the very values, names, units and UCDs
of the same-format output, and an output's name says its format."""

import gzip
import os
import shutil
import signal
import subprocess
import time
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
    table["flux"] = np.array([[1, 2], [3, 4], [5, 6], [7, 8]], dtype=np.float32)
    table["good"] = [True, False, True, True]
    for name, unit in [("u", "mag"), ("g", "mag"), ("e_gmag", "mmag"), ("ra", "deg")]:
        table[name].unit = unit
    return table


def write_votable(table, path, serialization, ucds=(("ra", "pos.eq.ra;meta.main"),)):
    votable = from_table(table)
    fields = votable.get_first_table()
    if "flag" in table.colnames:
        fields.get_field_by_id("flag").values.null = -1
    if "good" in table.colnames:
        # VOTable's boolean (astropy would write a bit, whose single-bit cells it
        # reads from the 0x08 bit; the standard, TOPCAT and this tool use 0x80).
        fields.get_field_by_id("good").datatype = "boolean"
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


def same_values(a, b, name, other=None):
    """Equal cell by cell: floats bit for bit (NaN and a null alike), strings
    as read, integers with their nulls."""
    x, y = a[name], b[other or name]
    if x.dtype.kind == "f":
        native = x.dtype.newbyteorder("=")
        width = np.uint32 if native == np.float32 else np.uint64
        x = np.ascontiguousarray(np.ma.filled(x, np.nan), dtype=native).view(width)
        y = np.ascontiguousarray(np.ma.filled(y, np.nan), dtype=native).view(width)
        assert np.array_equal(x, y), name
    elif x.dtype.kind in "US":
        assert [str(v).rstrip() for v in np.ma.filled(x, "")] == \
            [str(v).rstrip() for v in np.ma.filled(y, "")], name
    else:
        assert np.ma.getmaskarray(x).tolist() == np.ma.getmaskarray(y).tolist(), name
        assert np.ma.filled(x, 0).tolist() == np.ma.filled(y, 0).tolist(), name


def same_tables(a, b):
    """The same columns in order (the results named as each format names
    them), their cells and units."""
    assert len(a.colnames) == len(b.colnames)
    inputs = len(a.colnames) - len(quelmar.COLUMN_NAMES) - 1
    assert a.colnames[:inputs] == b.colnames[:inputs]
    for x, y in zip(a.colnames, b.colnames):
        same_values(a, b, x, y)
        assert str(a[x].unit) == str(b[y].unit), x


def result_cards(path):
    """The keywords of the result columns of a FITS output, numbered from
    the first result column."""
    header = fits.getheader(path, 1)
    first = header["TFIELDS"] - len(quelmar.COLUMN_NAMES)
    cards = {}
    for key, value in header.items():
        root = key.rstrip("0123456789")
        if root != key and root in ("TTYPE", "TFORM", "TUNIT", "TDISP", "TUCD") and \
                int(key[len(root):]) >= first:
            cards[root + str(int(key[len(root):]) - first)] = value
    return cards


def fields_of(path):
    """Each FIELD's attributes, as astropy reads them."""
    return [(f.name, f.datatype, f.arraysize, str(f.unit), f.ucd)
            for f in strictly(parse, str(path)).get_first_table().fields]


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


@pytest.mark.parametrize("serialization", ["tabledata", "binary2"])
def test_a_votable_written_as_fits_holds_the_votable_runs_table(quelmar_batch, tmp_path,
                                                                serialization):
    write_votable(few_stars(), tmp_path / "in.vot", serialization)
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.fits")
    assert result.returncode == 0, result.stderr
    assert "rows read 4, completed 2" in result.stderr
    assert run(quelmar_batch, tmp_path / "in.vot", "--output-format", "votable-binary2", "-o",
               tmp_path / "same.vot").returncode == 0
    crossed, same = fits_table(tmp_path / "out.fits"), votable_table(tmp_path / "same.vot")
    same_tables(crossed, same)
    header = fits.getheader(tmp_path / "out.fits", 1)
    assert header["TNULL3"] == -1 and header["TUCD9"] == "pos.eq.ra;meta.main"
    assert header["TFORM10"] == "2E" and header["TFORM2"] == "6A"
    # The result columns are those of the same stars' FITS run.
    Table.read(tmp_path / "in.vot").write(tmp_path / "in.fits")
    assert run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "fits.fits").returncode == 0
    assert result_cards(tmp_path / "out.fits") == result_cards(tmp_path / "fits.fits")
    assert result_cards(tmp_path / "out.fits")["TUCD0"] == "phot.mag;em.opt.U"
    # The results are the values whose texts the VOTable run writes.
    assert run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "text.vot").returncode == 0
    text = votable_table(tmp_path / "text.vot")
    for name in list(quelmar.COLUMN_NAMES):
        fits_name = crossed.colnames[text.colnames.index(name)]
        values = np.ma.filled(crossed[fits_name].astype(np.float64), np.nan)
        assert ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                for v in values] == \
            ["" if np.ma.is_masked(v) or np.isnan(v) else quelmar._core.format_three_decimals(float(v))
             for v in text[name]], name


def test_a_fits_table_written_as_votable_holds_the_fits_runs_table(quelmar_batch, tmp_path):
    # Beside the stars: an unsigned column (TZERO), a 3x2 array (TDIM), a
    # scaled integer (TSCAL, TZERO).
    stars = few_stars()
    stars["count"] = np.array([0, 40000, 65535, 7], dtype=np.uint16)
    stars["grid"] = np.arange(24, dtype=np.int32).reshape(4, 2, 3)
    table = fits.table_to_hdu(stars)
    scaled = fits.BinTableHDU.from_columns(table.columns + fits.ColDefs(
        [fits.Column(name="scaled", format="J", array=np.array([2, -3, 0, 7], np.int32))]))
    scaled.header[f"TSCAL{len(stars.colnames) + 1}"] = 0.5
    scaled.header[f"TZERO{len(stars.colnames) + 1}"] = 10.0
    fits.HDUList([fits.PrimaryHDU(), scaled]).writeto(tmp_path / "in.fits")
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.xml")
    assert result.returncode == 0, result.stderr
    assert run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "same.fits").returncode == 0
    assert b"<BINARY2>" in (tmp_path / "out.xml").read_bytes()
    crossed, same = votable_table(tmp_path / "out.xml"), fits_table(tmp_path / "same.fits")
    same_tables(crossed, same)
    assert np.ma.getmaskarray(crossed["flag"]).tolist() == [False, True, False, False]
    assert fields_of(tmp_path / "out.xml")[11:14] == [
        ("count", "int", None, "None", None), ("grid", "int", "3x2", "None", None),
        ("scaled", "double", None, "None", None)]
    assert crossed["scaled"].tolist() == [11.0, 8.5, 10.0, 13.5]
    # The result FIELDs are those of the same stars' VOTable run.
    write_votable(few_stars(), tmp_path / "in.vot", "binary2", ucds=())
    assert run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "vot.vot").returncode == 0
    added = len(quelmar.COLUMN_NAMES) + 1
    assert fields_of(tmp_path / "out.xml")[-added:] == fields_of(tmp_path / "vot.vot")[-added:]


@pytest.mark.skipif(shutil.which("fitsverify") is None, reason="fitsverify is not installed")
@pytest.mark.parametrize("serialization", ["tabledata", "binary2"])
def test_fitsverify_finds_no_error_in_a_votable_written_as_fits(quelmar_batch, tmp_path,
                                                                serialization):
    write_votable(few_stars(), tmp_path / "in.vot", serialization)
    assert run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.fits").returncode == 0
    # Errors only: the colour names ("U-B") draw its warning, as in every FITS output.
    report = subprocess.run(["fitsverify", "-e", tmp_path / "out.fits"], capture_output=True,
                            text=True, timeout=60)
    assert "0 error(s)" in report.stdout, report.stdout


def test_many_rows_on_threads_cross_as_the_same_format_runs_them(quelmar_batch, tmp_path):
    n = 30000
    rng = np.random.default_rng(3)
    g = rng.uniform(14, 21, n).astype(np.float32)
    table = Table({"objID": np.arange(n, dtype=np.int64), "u": g + np.float32(1.5), "g": g,
                   "r": g - np.float32(0.5), "i": g - np.float32(0.7),
                   "e_gmag": rng.uniform(0, 0.05, n).astype(np.float32),
                   "name": [f"star {k}" for k in range(n)]})
    table["u"][::97] = np.nan
    write_votable(table, tmp_path / "in.vot", "tabledata", ucds=())
    table.write(tmp_path / "in.fits")
    runs = [("in.vot", "vot.fits", "--output-format", "fits"),
            ("in.vot", "vot.vot", "--output-format", "votable-binary2"),
            ("in.vot", "text.vot", "--output-format", "votable"),
            ("in.fits", "fits.xml", "--output-format", "votable"),
            ("in.fits", "fits.fits", "--output-format", "fits")]
    for source, output, *flags in runs:
        result = run(quelmar_batch, "--threads", 4, *flags, tmp_path / source, "-o",
                     tmp_path / output, "--hess", tmp_path / f"{output}-hess.fits")
        assert result.returncode == 0, result.stderr
        assert f"rows read {n}," in result.stderr
    same_tables(fits_table(tmp_path / "vot.fits"), votable_table(tmp_path / "vot.vot"))
    same_tables(votable_table(tmp_path / "fits.xml"), fits_table(tmp_path / "fits.fits"))
    for source, output in [("in.vot", "vot.fits"), ("in.fits", "fits.xml")]:
        assert run(quelmar_batch, "--threads", 1, tmp_path / source, "-o",
                   tmp_path / f"one-{output}").returncode == 0
        assert (tmp_path / f"one-{output}").read_bytes() == (tmp_path / output).read_bytes()
    # The stars counted for the pictures are the same-format run's.
    for crossed, same in [("vot.fits", "text.vot"), ("vot.vot", "text.vot"),
                          ("fits.xml", "fits.fits")]:
        assert (tmp_path / f"{crossed}-hess.fits").read_bytes() == \
            (tmp_path / f"{same}-hess.fits").read_bytes(), crossed
    assert fits.getdata(tmp_path / "text.vot-hess.fits", 0).sum() > n // 2


def one_star(extra_field="", extra_cell=""):
    return ("<TABLE><FIELD name='u' datatype='float'/><FIELD name='g' datatype='float'/>"
            "<FIELD name='r' datatype='float'/><FIELD name='i' datatype='float'/>" + extra_field +
            "<DATA><TABLEDATA><TR><TD>17</TD><TD>16</TD><TD>15.5</TD><TD>15.2</TD>" + extra_cell +
            "</TR></TABLEDATA></DATA></TABLE>")


DOCUMENTS = {
    "two.vot": one_star() * 2,
    "accented-name.vot": one_star("<FIELD name='\u00e9toile' datatype='char' arraysize='*'/>",
                                  "<TD>Vega</TD>"),
    "accented-cell.vot": one_star("<FIELD name='star' datatype='char' arraysize='*'/>",
                                  "<TD>\u00e9toile</TD>"),
    "varying.vot": one_star("<FIELD name='flux' datatype='float' arraysize='*'/>",
                            "<TD>1 2 3</TD>"),
}


@pytest.mark.parametrize("source, output, said", [
    ("two.vot", "out.fits", "holds more than one TABLE, and a FITS output holds one"),
    ("accented-name.vot", "out.fits", "its name \"\u00e9toile\" is not one a FITS header holds"),
    ("accented-cell.vot", "out.fits", "FIELD star (datatype=\"char\" arraysize=\"*\"): row 1 "
     "holds a character other than printable ASCII"),
    ("varying.vot", "out.fits", "FIELD flux (datatype=\"float\" arraysize=\"*\"): FITS holds no "
     "array of varying length"),
    ("u64.fits", "out.vot", "column n: VOTable holds no unsigned 64-bit integers"),
    ("accented.fits", "out.vot", "column star: row 2 holds a byte other than ASCII"),
    ("in.vot", "missing/out.fits", "cannot write"),
    ("in.fits", "missing/out.vot", "cannot write"),
    ("in.fits", "/dev/full", "No space left on device"),  # the VOTable cannot be written
])
def test_a_crossing_that_fails_leaves_nothing(quelmar_batch, tmp_path, source, output, said):
    for name, tables in DOCUMENTS.items():
        (tmp_path / name).write_text(f"<VOTABLE><RESOURCE>{tables}</RESOURCE></VOTABLE>",
                                     encoding="utf-8")
    u64 = Table(few_stars()["u", "g", "r", "i"])
    u64["n"] = np.array([1, 2, 3, 2**63], dtype=np.uint64)
    u64.write(tmp_path / "u64.fits")
    accented = Table(few_stars()["u", "g", "r", "i"])
    accented["star"] = np.array([b"Vega", b"\xc3\xa9t", b"", b"x"], dtype="S4")
    accented.write(tmp_path / "accented.fits")
    write_votable(few_stars(), tmp_path / "in.vot", "tabledata")
    few_stars().write(tmp_path / "in.fits")
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    before = sorted(os.listdir(tmp_path))
    command = [quelmar_batch, "--no-progress", "--output-format", "votable" if "vot" in output or
               output.startswith("/dev") else "fits", tmp_path / source, "-o", tmp_path / output]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60,
                            env={**os.environ, "TMPDIR": str(scratch)})
    assert result.returncode == 1
    assert said in result.stderr, result.stderr
    assert sorted(os.listdir(tmp_path)) == before and os.listdir(scratch) == []


@pytest.mark.parametrize("source", ["in.fits", "in.vot"])
def test_a_signal_during_a_crossing_leaves_nothing(quelmar_batch, tmp_path, source):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    n = 400000
    table = Table({"u": np.full(n, 17.5, np.float32), "g": np.full(n, 16.0, np.float32),
                   "r": np.full(n, 15.5, np.float32), "i": np.full(n, 15.2, np.float32)})
    output = tmp_path / ("out.vot.gz" if source == "in.fits" else "out.fits")
    env = {**os.environ, "TMPDIR": str(scratch)}
    if source == "in.fits":
        table.write(tmp_path / source)
        process = subprocess.Popen([quelmar_batch, "--no-progress", tmp_path / source, "-o",
                                    output], env=env, stderr=subprocess.PIPE)
        # The FITS run's table stands under the output's temporary name.
        for _ in range(400):
            if any(p.name.startswith(".quelmar-") for p in tmp_path.iterdir()):
                break
            time.sleep(0.005)
        else:
            pytest.fail("no temporary file appeared")
    else:
        # The VOTable run writes into an unnamed file while its input comes.
        write_votable(table[:10], tmp_path / source, "tabledata", ucds=())
        document = (tmp_path / source).read_bytes()
        process = subprocess.Popen([quelmar_batch, "--no-progress", "--format", "votable", "-o",
                                    output], env=env, stdin=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdin.write(document[: len(document) // 2])
        process.stdin.flush()
        time.sleep(0.3)
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=60) == 128 + signal.SIGTERM
    if process.stdin:
        process.stdin.close()
    assert sorted(os.listdir(tmp_path)) == sorted([source, "scratch"])
    assert os.listdir(scratch) == []


@pytest.mark.skipif(shutil.which("stilts") is None, reason="STILTS is not installed")
def test_topcats_library_reads_the_crossed_tables_with_their_ucds(quelmar_batch, tmp_path):
    # STILTS (TOPCAT's table library) copies each crossed output back to the
    # other format; astropy reads both copies.
    write_votable(few_stars(), tmp_path / "in.vot", "tabledata")
    few_stars().write(tmp_path / "in.fits")
    for source, output, copy, ofmt in [("in.vot", "out.fits", "stilts.vot", "votable"),
                                       ("in.fits", "out.vot", "stilts.fits", "fits")]:
        assert run(quelmar_batch, tmp_path / source, "-o", tmp_path / output).returncode == 0
        copied = subprocess.run(["stilts", "tcopy", f"in={tmp_path / output}", f"ofmt={ofmt}",
                                 f"out={tmp_path / copy}"], capture_output=True, text=True,
                                timeout=120)
        assert copied.returncode == 0, copied.stderr
    fields = {f[0]: f for f in fields_of(tmp_path / "stilts.vot")}
    assert fields["ra"][3:] == ("deg", "pos.eq.ra;meta.main")
    assert fields["U_2"][3:] == ("mag", "phot.mag;em.opt.U")
    assert fields["status"][4] == "meta.code"
    same_tables(Table.read(tmp_path / "stilts.vot"), fits_table(tmp_path / "out.fits"))
    same_tables(Table.read(tmp_path / "stilts.fits"), votable_table(tmp_path / "out.vot"))


@pytest.mark.parametrize("serialization", ["tabledata", "binary2"])
def test_a_fields_null_value_crosses_into_fits_as_an_absent_value(quelmar_batch, tmp_path,
                                                                   serialization):
    # VALUES null="99" on float magnitudes and null="999" on a double and an
    # int: such cells are absent in the VOTable (the transform leaves them
    # out), and in FITS too: NaN for floats, TNULL for integers.
    fields = ("<FIELD name='u' datatype='float'><VALUES null='99'/></FIELD>"
              "<FIELD name='g' datatype='float'/><FIELD name='r' datatype='float'/>"
              "<FIELD name='i' datatype='float'/>"
              "<FIELD name='flux' datatype='double'><VALUES null='999'/></FIELD>"
              "<FIELD name='n' datatype='int'><VALUES null='-1'/></FIELD>")
    rows = [("16.5", "999", "3"), ("99", "2.5", "-1")]
    cells = "".join(f"<TR><TD>{u}</TD><TD>15.2</TD><TD>14.7</TD><TD>14.5</TD><TD>{flux}</TD>"
                    f"<TD>{n}</TD></TR>" for u, flux, n in rows)
    text = tmp_path / "text.vot"
    text.write_text("<?xml version='1.0'?><VOTABLE version='1.4' "
                    "xmlns='http://www.ivoa.net/xml/VOTable/v1.3'><RESOURCE><TABLE>" + fields +
                    f"<DATA><TABLEDATA>{cells}</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>")
    source = text
    if serialization == "binary2":
        source = tmp_path / "in.vot"
        assert run(quelmar_batch, "--output-format", "votable-binary2", text,
                   "-o", tmp_path / "b2.vot").returncode == 0
        table = votable_table(tmp_path / "b2.vot")
        write_votable(table[["u", "g", "r", "i", "flux", "n"]], source, "binary2", ucds=())
    result = run(quelmar_batch, source, "-o", tmp_path / "out.fits")
    assert result.returncode == 0, result.stderr
    out = fits_table(tmp_path / "out.fits")
    assert list(np.ma.getmaskarray(out["u"])) == [False, True]
    assert list(np.ma.getmaskarray(out["flux"])) == [True, False]
    assert list(np.ma.getmaskarray(out["n"])) == [False, True]
    assert list(out["status"]) == ["Completed", "Error with u'"]
