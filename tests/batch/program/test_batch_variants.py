"""quelmar-batch on the variants of each format that downloads, hand edits and
damage produce: read faithfully, or refused with a clear message, exit
status 1 and no file left behind; never a wrong number marked Completed, a
silent cut or an abort."""

import bz2
import gzip
import lzma
import os
import re
import subprocess
import zlib

import numpy as np
import pytest

SAMPLE = "tests/data/skyserver_sample.csv"


def run(batch, *args, **kwargs):
    return subprocess.run([batch, "--no-progress", *map(str, args)], capture_output=True,
                          **kwargs)


def peak_rss_mb(command, **kwargs):
    """Runs command; returns its exit status, standard error and peak RSS in MB."""
    process = subprocess.Popen(command, stderr=subprocess.PIPE, **kwargs)
    peak = 0
    status_file = f"/proc/{process.pid}/status"
    while process.poll() is None:
        try:
            with open(status_file) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) // 1024)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return process.returncode, process.stderr.read().decode(), peak


def leftovers(folder, *expected):
    return sorted(set(os.listdir(folder)) - set(expected))


@pytest.fixture
def sample_bytes():
    with open(SAMPLE, "rb") as f:
        return f.read()


@pytest.mark.parametrize("damage, message", [
    ("text appended", "trailing data after the gzip stream at byte"),
    ("a damaged second member", "truncated"),
    ("one stray byte", "trailing data after the gzip stream"),
    ("a cut member", "truncated"),
])
def test_a_gzip_file_is_read_whole_or_refused(quelmar_batch, tmp_path, sample_bytes, damage,
                                             message):
    member = gzip.compress(sample_bytes)
    data = {"text appended": member + b"objID,u\n1,2\n",
            "a damaged second member": member + member[:40],
            "one stray byte": member + b"\x1f",
            "a cut member": member[:-20]}[damage]
    (tmp_path / "in.csv.gz").write_bytes(data)
    result = run(quelmar_batch, tmp_path / "in.csv.gz", "-o", tmp_path / "out.csv")
    assert result.returncode == 1
    assert message in result.stderr.decode()
    assert str(tmp_path / "in.csv.gz") in result.stderr.decode()
    assert leftovers(tmp_path, "in.csv.gz") == []


def test_concatenated_gzip_members_are_one_input(quelmar_batch, tmp_path, sample_bytes):
    header, rows = sample_bytes.split(b"\n", 2)[1], sample_bytes.split(b"\n", 2)[2]
    (tmp_path / "in.csv.gz").write_bytes(gzip.compress(header + b"\n" + rows[:50]) +
                                         gzip.compress(rows[50:]))
    result = run(quelmar_batch, tmp_path / "in.csv.gz")
    assert result.returncode == 0, result.stderr
    assert b"rows read 2, completed 2" in result.stderr


@pytest.mark.parametrize("compress, kind, tool", [
    (bz2.compress, "bzip2", "bzcat"),
    (lzma.compress, "xz", "xzcat"),
    (lambda data: b"\x28\xb5\x2f\xfd" + data, "zstd", "zstdcat"),
])
def test_other_compressions_are_named_with_the_way_to_read_them(quelmar_batch, tmp_path,
                                                               sample_bytes, compress, kind, tool):
    (tmp_path / "in.csv").write_bytes(compress(sample_bytes))
    result = run(quelmar_batch, tmp_path / "in.csv", "-o", tmp_path / "out.csv")
    assert result.returncode == 1
    text = result.stderr.decode()
    assert f"{kind}-compressed" in text and tool in text
    assert "no column" not in text
    assert leftovers(tmp_path, "in.csv") == []


def test_running_out_of_memory_is_a_message_and_leaves_the_old_output(quelmar_batch, tmp_path):
    with open(tmp_path / "long.csv", "w") as f:
        f.write("u,g,r,i\n16.5,15.2,14.7,14.5\n\"" + "x" * 200_000_000 + "\",1,2,3\n")
    (tmp_path / "out.csv").write_text("the old output\n")
    limit = 400 * 1024 * 1024
    result = run(quelmar_batch, tmp_path / "long.csv", "-o", tmp_path / "out.csv",
                 preexec_fn=lambda: __import__("resource").setrlimit(
                     __import__("resource").RLIMIT_AS, (limit, limit)))
    assert result.returncode == 1, result.stderr
    assert b"not enough memory" in result.stderr
    assert (tmp_path / "out.csv").read_text() == "the old output\n"
    assert leftovers(tmp_path, "long.csv", "out.csv") == []


def test_a_runaway_record_in_a_small_gzip_stops_near_the_record_limit(quelmar_batch, tmp_path):
    compressor = zlib.compressobj(1, zlib.DEFLATED, 31)
    with open(tmp_path / "in.csv.gz", "wb") as f:
        f.write(compressor.compress(b"u,g,r,i\n"))
        block = b"x" * (1 << 24)
        for _ in range(64):  # one line of 1 GiB
            f.write(compressor.compress(block))
        f.write(compressor.compress(b",1,2,3\n") + compressor.flush())
    status, stderr, peak = peak_rss_mb([quelmar_batch, "--no-progress", str(tmp_path / "in.csv.gz"),
                                        "-o", str(tmp_path / "out.csv")])
    assert status == 1
    assert "line 2: a record longer than 256 MiB" in stderr
    # The record's room grows by half up to the limit, never past it: about
    # 1.3 times the limit at most, where growing by doubling took 420 MB.
    assert peak < 400, f"peak RSS {peak} MB"
    assert leftovers(tmp_path, "in.csv.gz") == []


def test_one_column_for_two_quantities_is_refused(quelmar_batch, tmp_path):
    result = run(quelmar_batch, SAMPLE, "--u", "u", "--g", "u", "-o", tmp_path / "out.csv")
    assert result.returncode == 1
    assert b"column u cannot be both" in result.stderr
    assert leftovers(tmp_path) == []


def test_a_multi_table_download_on_the_command_line(quelmar_batch):
    result = run(quelmar_batch, "tests/data/skyserver_two_tables.csv", text=True)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[3] == "#Table2"
    assert lines[5].split(",")[5] == "19.106"
    assert lines[8:] == ["objID,specClass,z", "1237648720693756035,STAR,0.0001"]
    assert "rows read 3, completed 3" in result.stderr
    assert "copied unchanged: the table at line 9" in result.stderr


# A small VOTable in the layouts real writers produce; {p} is the namespace
# prefix ("" or "vot:"), {rows} the TABLEDATA rows.
VOTABLE = ('<?xml version="1.0" encoding="{encoding}"?>\n'
           '<{p}VOTABLE version="1.4" xmlns{colon}{name}="http://www.ivoa.net/xml/VOTable/v1.3">'
           '<{p}RESOURCE><{p}DESCRIPTION>Étoiles observées à l\'Observatoire</{p}DESCRIPTION>'
           '<{p}TABLE><{p}FIELD name="id" datatype="char" arraysize="*"/>'
           '<{p}FIELD name="u" datatype="float"/><{p}FIELD name="g" datatype="float"/>'
           '<{p}FIELD name="r" datatype="float"/><{p}FIELD name="i" datatype="float"/>'
           '<{p}LINK href="https://example.org/stars"/><{p}DATA><{p}TABLEDATA>{rows}'
           '</{p}TABLEDATA></{p}DATA></{p}TABLE></{p}RESOURCE></{p}VOTABLE>')
ROWS = ('<{p}TR ID="row1"><{p}TD ID="name1">ζ Étoile</{p}TD><{p}TD>16.5</{p}TD><{p}TD>15.2</{p}TD>'
        '<{p}TD>14.7</{p}TD><{p}TD>14.5</{p}TD></{p}TR>'
        '<{p}TR><{p}TD>b</{p}TD><{p}TD></{p}TD><{p}TD>15.2</{p}TD><{p}TD>14.7</{p}TD>'
        '<{p}TD>14.5</{p}TD></{p}TR>')


def votable(prefix="", encoding="UTF-8"):
    p = prefix + ":" if prefix else ""
    text = VOTABLE.format(p=p, colon=":" if prefix else "", name=prefix, encoding=encoding,
                          rows=ROWS.format(p=p))
    python_codec = {"ISO-8859-1": "latin-1", "US-ASCII": "ascii"}.get(encoding, encoding)
    return text.encode(python_codec, errors="xmlcharrefreplace")


def parsed(path):
    """The document through two real parsers: ElementTree and astropy's, warnings as errors."""
    import warnings
    import xml.etree.ElementTree as ElementTree
    from astropy.io.votable import parse
    ElementTree.parse(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return parse(str(path)).get_first_table()


@pytest.mark.parametrize("prefix, encoding", [
    ("", "UTF-8"), ("vot", "UTF-8"), ("", "ISO-8859-1"), ("", "US-ASCII"), ("", "UTF-16"),
])
def test_votable_layouts_prefixes_and_encodings(quelmar_batch, tmp_path, prefix, encoding):
    (tmp_path / "in.vot").write_bytes(votable(prefix, encoding))
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    out = (tmp_path / "out.vot").read_bytes()
    python_codec = {"ISO-8859-1": "latin-1", "US-ASCII": "ascii", "UTF-16": "utf-16"}[
        encoding] if encoding != "UTF-8" else "utf-8"
    text = out.decode(python_codec)
    assert f'encoding="{encoding}"' in text.splitlines()[0]
    if prefix:
        assert '<vot:FIELD name="U"' in text and "<vot:TD>15.750</vot:TD>" in text
    assert '<TR ID="row1">'.replace("<", "<" + (prefix + ":" if prefix else "")) in text
    assert 'ID="name1"' in text, "attributes of TR and TD are kept"
    assert text.index('name="status"') < text.index("<" + (prefix + ":" if prefix else "") + "LINK")
    if encoding == "ISO-8859-1":
        assert "Étoiles observées".encode("latin-1") in out
    table = parsed(tmp_path / "out.vot")
    rows = table.to_table()
    assert list(rows["status"]) == ["Completed", "Error with u'"]
    assert rows["id"][0] == "ζ Étoile"
    assert rows["U"][0] == pytest.approx(15.75, abs=1e-6)


@pytest.mark.parametrize("declared, refused", [("UTF-8", False), ("ISO-8859-1", True)])
def test_a_byte_order_mark_decides_the_encoding(quelmar_batch, tmp_path, declared, refused):
    # A UTF-8 mark before a declaration of another encoding contradicts it:
    # refused by name, no output (written as declared it would be neither).
    (tmp_path / "in.vot").write_bytes(b"\xef\xbb\xbf" + votable("", "UTF-8").replace(
        b'encoding="UTF-8"', f'encoding="{declared}"'.encode()))
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    if refused:
        assert result.returncode != 0
        assert b"starts with a UTF-8 byte-order mark but declares the encoding ISO-8859-1" in \
            result.stderr
        assert not (tmp_path / "out.vot").exists()
    else:
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "out.vot").read_bytes().startswith(b"\xef\xbb\xbf<?xml")
        assert list(parsed(tmp_path / "out.vot").to_table()["status"])[0] == "Completed"


def test_arraysize_and_row_sizes_are_checked(quelmar_batch, tmp_path):
    def document(arraysize, datatype="float", stream=""):
        return ('<VOTABLE><RESOURCE><TABLE>'
                f'<FIELD name="x" datatype="{datatype}" arraysize="{arraysize}"/>'
                '<FIELD name="u" datatype="float"/><FIELD name="g" datatype="float"/>'
                '<FIELD name="r" datatype="float"/><FIELD name="i" datatype="float"/>'
                f'<DATA><BINARY2><STREAM encoding="base64">{stream}</STREAM></BINARY2></DATA>'
                '</TABLE></RESOURCE></VOTABLE>')
    import base64
    huge_count = base64.b64encode(b"\x00" + b"\xff\xff\xff\xff").decode()
    cases = [(document("abc"), 'arraysize="abc" is not an array size'),
             (document("-3"), 'arraysize="-3" is not an array size'),
             (document("99999999999999999999999"), "larger than a row may be"),
             (document("65536x65536", "double"), "larger than a row may be"),
             (document("*", "double", huge_count), "a BINARY2 row longer than 256 MiB")]
    (tmp_path / "out.vot").write_text("the old output")
    for text, message in cases:
        (tmp_path / "in.vot").write_text(text)
        result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
        assert result.returncode == 1, (text, result.stderr)
        assert message in result.stderr.decode(), result.stderr
        assert (tmp_path / "out.vot").read_text() == "the old output"
        assert leftovers(tmp_path, "in.vot", "out.vot") == []


def test_binary2_with_a_variable_array_reads_each_row_where_it_is(quelmar_batch, tmp_path):
    from astropy.table import Table
    table = Table({"tag": np.array(["a", "bcd"], dtype=object),
                   "u": np.float32([16.5, 19.874]), "g": np.float32([15.2, 18.112]),
                   "r": np.float32([14.7, 17.405]), "i": np.float32([14.5, 17.129])})
    table.write(tmp_path / "in.vot", format="votable", tabledata_format="binary2")
    assert 'arraysize="*"' in (tmp_path / "in.vot").read_text()
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    out = parsed(tmp_path / "out.vot").to_table()
    assert list(out["status"]) == ["Completed", "Completed"]
    assert list(out["tag"]) == ["a", "bcd"]


def fits_with_card(path, key, value):
    """A small magnitude table written by astropy, then one header card edited by hand."""
    from astropy.table import Table
    Table({"u": np.float32([16.5]), "g": np.float32([15.2]), "r": np.float32([14.7]),
           "i": np.float32([14.5])}).write(path, overwrite=True)
    data = bytearray(open(path, "rb").read())
    at = bytes(data).index(key.ljust(8).encode() + b"= ", 2880)
    data[at:at + 80] = (key.ljust(8) + "= " + value).ljust(80).encode()
    open(path, "wb").write(data)


@pytest.mark.parametrize("key, value, message", [
    ("TFORM2", "'1Z      '", "HDU 2 has a header that is not valid FITS: Illegal binary table "
                            "TFORMn datatype: '1Z'"),
    ("NAXIS1", "20", "HDU 2 has a header that is not valid FITS: NAXIS1 = 20 is not equal to the "
                     "sum of column widths: 16"),
    ("TFIELDS", "9", "Required TFORM5 keyword not found"),
])
def test_a_damaged_fits_header_is_named_with_its_hdu_and_keyword(quelmar_batch, tmp_path, key,
                                                                  value, message):
    fits_with_card(tmp_path / "in.fits", key, value.rjust(20) if value[0] != "'" else value)
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits")
    assert result.returncode == 1
    text = result.stderr.decode()
    assert message in text and str(tmp_path / "in.fits") in text, text
    assert ".quelmar-" not in text
    assert leftovers(tmp_path, "in.fits") == []


def test_fits_results_carry_units_and_a_three_decimal_display(quelmar_batch, tmp_path):
    from astropy.table import Table
    fits_with_card(tmp_path / "in.fits", "TTYPE1", "'u       '")
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits")
    assert result.returncode == 0, result.stderr
    out = Table.read(tmp_path / "out.fits")
    # U is named U_2 beside u: FITS readers match names whatever their case.
    assert str(out["U_2"].unit) == "mag" and str(out["dRc-Ic"].unit) == "mag"
    assert out["status"].unit is None
    assert out["U_2"].pformat()[-1].strip() == "15.750"


def test_a_failure_writing_fits_names_the_users_file(quelmar_batch, tmp_path):
    import resource
    import signal
    from astropy.table import Table
    n = 20000
    Table({"u": np.full(n, 16.5, np.float32), "g": np.full(n, 15.2, np.float32),
           "r": np.full(n, 14.7, np.float32), "i": np.full(n, 14.5, np.float32)}).write(
        tmp_path / "in.fits")

    def small_files():  # writes past 200 KB fail (EFBIG), as on a full disk
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))

    for threads in ("1", "4"):
        result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits",
                     "--threads", threads, preexec_fn=small_files)
        assert result.returncode == 1
        text = result.stderr.decode()
        assert f"cannot write {tmp_path / 'out.fits'}: File too large" in text, text
        assert leftovers(tmp_path, "in.fits") == []


def test_a_header_card_that_is_not_ascii_text_is_refused_not_an_abort(quelmar_batch, tmp_path):
    # Bytes past ASCII in a value with no closing quote: cfitsio overruns
    # its buffer on these (the C library then aborts the program).
    fits_with_card(tmp_path / "in.fits", "TTYPE1", "'u       '")
    data = bytearray((tmp_path / "in.fits").read_bytes())
    at = bytes(data).index(b"TTYPE1  = ", 2880)
    data[at + 9:at + 80] = b"\xff" * 71
    (tmp_path / "in.fits").write_bytes(bytes(data))
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits")
    assert result.returncode == 1, result
    assert b"HDU 2, header card" in result.stderr and b"not ASCII text" in result.stderr
    assert leftovers(tmp_path, "in.fits") == []


def test_rows_in_a_layout_the_schema_does_not_have_are_read_safely(quelmar_batch, tmp_path):
    # DATA inside a GROUP: the rows arrive before the table's own DATA would,
    # and are read with the columns the FIELDs named (found by the fuzzer).
    fields = "".join(f'<FIELD name="{b}" datatype="float"/>' for b in "ugri")
    (tmp_path / "in.vot").write_text(
        f"<VOTABLE><RESOURCE><TABLE>{fields}<GROUP><DATA><TABLEDATA><TR><TD>16.5</TD><TD>15.2"
        "</TD><TD>14.7</TD><TD>14.5</TD></TR><TR/></TABLEDATA></DATA></GROUP></TABLE></RESOURCE>"
        "</VOTABLE>")
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    import xml.etree.ElementTree as ElementTree
    document = ElementTree.parse(tmp_path / "out.vot")
    assert len(document.findall(".//FIELD")) == 4 + 19, "the new FIELDs come before the rows"
    assert len(document.findall(".//TR")[0].findall("TD")) == 4 + 19
    assert b"rows read 2, completed 1, rejected 1 (wrong number of fields: 1)" in result.stderr


def test_a_valid_file_whose_layout_the_header_check_does_not_know_is_read(quelmar_batch, tmp_path):
    # Random groups (NAXIS1 = 0) before the table: the header check stops
    # where the sizes it reads lead, and never refuses a valid file.
    from astropy.io import fits
    from astropy.table import Table
    groups = fits.GroupData(np.zeros((3, 1, 1, 1, 2), np.float32), parnames=["UU", "VV"],
                            pardata=[np.zeros(3), np.zeros(3)], bitpix=-32)
    table = Table({"u": np.float32([16.5]), "g": np.float32([15.2]), "r": np.float32([14.7]),
                   "i": np.float32([14.5])})
    fits.HDUList([fits.GroupsHDU(groups), fits.BinTableHDU(table)]).writeto(tmp_path / "in.fits")
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits")
    assert result.returncode == 0, result.stderr
    assert b"rows read 1, completed 1" in result.stderr


def test_a_row_inside_a_row_still_gives_well_formed_output(quelmar_batch, tmp_path):
    # Found by the fuzzer: the inner TR's end closed the outer row early.
    fields = "".join(f'<FIELD name="{b}" datatype="float"/>' for b in "ugri")
    (tmp_path / "in.vot").write_text(
        f"<VOTABLE><RESOURCE><TABLE>{fields}<DATA><TABLEDATA><TR><TD>16.5</TD><TD>15.2</TD>"
        "<TD>14.7</TD><TD>14.5</TD><TR/></TR></TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>")
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    import xml.etree.ElementTree as ElementTree
    rows = ElementTree.parse(tmp_path / "out.vot").findall(".//TABLEDATA/TR")
    assert len(rows) == 1 and rows[0].findall("TD")[-1].text == "Completed"


def _stars_in(unit, scale):
    from astropy.table import Table
    table = Table({"u": np.float32([16.5, 16.5]), "g": np.float32([15.2, 15.2]),
                   "r": np.float32([14.7, 14.7]), "i": np.float32([14.5, 14.5]),
                   "e_umag": np.float32([0.05, 0.12]) * np.float32(scale),
                   "e_gmag": np.float32([0.02, 0.02]) * np.float32(scale),
                   "e_rmag": np.float32([0.02, 0.03]) * np.float32(scale),
                   "e_imag": np.float32([0.02, 0.02]) * np.float32(scale)})
    for band in "ugri":
        table[band].unit = "mag"
        table[f"e_{band}mag"].unit = unit
    return table


def _written(table, path, kind):
    if kind == "vizier":  # a VizieR tab-separated table: header, units, dashes
        names = table.colnames
        lines = ["\t".join(names), "\t".join(str(table[n].unit or "") for n in names),
                 "\t".join("-" * len(n) for n in names)]
        lines += ["\t".join(str(v) for v in row) for row in table.iterrows()]
        path.write_text("\n".join(lines) + "\n")
    elif kind == "ecsv":
        table.write(path, format="ascii.ecsv")
    elif kind == "ecsv-crlf":  # as saved on Windows: the units in the YAML header all the same
        table.write(path, format="ascii.ecsv")
        path.write_bytes(path.read_bytes().replace(b"\n", b"\r\n"))
    elif kind in ("votable", "binary2"):
        table.write(path, format="votable", tabledata_format=
                    "binary2" if kind == "binary2" else "tabledata")
    else:
        table.write(path, format="fits")


_SUFFIXES = {"vizier": ".tsv", "ecsv": ".ecsv", "ecsv-crlf": ".ecsv", "votable": ".vot",
             "binary2": ".vot", "fits": ".fits"}


@pytest.mark.parametrize("kind", list(_SUFFIXES))
def test_uncertainties_in_mmag_are_read_in_mag_and_other_units_refused(quelmar_batch, tmp_path,
                                                                       kind):
    from astropy.table import Table
    import quelmar
    outputs = {}
    for unit, scale in (("mag", 1), ("mmag", 1000)):
        source = tmp_path / f"in-{unit}{_SUFFIXES[kind]}"
        _written(_stars_in(unit, scale), source, kind)
        target = tmp_path / f"out-{unit}{_SUFFIXES[kind]}"
        result = run(quelmar_batch, source, "-o", target)
        assert result.returncode == 0, result.stderr
        read = Table.read(target, format="ascii.basic" if kind == "vizier" else None,
                          **({"delimiter": "\t", "data_start": 3} if kind == "vizier" else {}))
        # The window's texts of the results, as the file holds them.
        outputs[unit] = [list(quelmar.format_texts(np.asarray(read[name], dtype=np.float32)))
                         for name in ("dU", "dV", "dU-B")]
    assert outputs["mmag"] == outputs["mag"], "50 mmag is 0.05 mag"
    assert "" not in outputs["mag"][1], "the uncertainties count"
    # The Python package reads a quantity in mmag by the same rule.
    ours = quelmar.transform_table(_stars_in("mmag", 1000))
    assert [list(quelmar.format_texts(ours[name])) for name in ("dU", "dV", "dU-B")] == \
        outputs["mag"]

    source = tmp_path / f"in-jy{_SUFFIXES[kind]}"
    _written(_stars_in("Jy", 1), source, kind)
    result = run(quelmar_batch, source, "-o", tmp_path / f"out-jy{_SUFFIXES[kind]}")
    assert result.returncode == 1
    said = "e_umag for the uncertainty of u' is in Jy, which is no magnitude"
    assert said in result.stderr.decode()
    assert not (tmp_path / f"out-jy{_SUFFIXES[kind]}").exists()
    # The Python package refuses the same file in the same words, and the
    # table astropy reads from it.
    with pytest.raises(quelmar.CatalogueError, match=said):
        quelmar.transform_file(source, tmp_path / f"py-jy{_SUFFIXES[kind]}")
    if kind != "vizier":
        with pytest.raises(quelmar.CatalogueError, match=f"^column {said}"):
            quelmar.transform_table(Table.read(source))


@pytest.mark.parametrize("name, first_bytes, said", [
    ("stars.xlsx", b"PK\x03\x04\x14\x00\x06\x00", "a ZIP archive (as an Excel .xlsx workbook"),
    ("stars.xls", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "an Excel workbook (.xls)"),
    ("stars.parquet", b"PAR1\x15\x04\x15\x10", "a Parquet file"),
    ("stars.h5", b"\x89HDF\r\n\x1a\n\x00\x00", "an HDF5 file"),
    ("stars.json", b'  [{"u": 16.5, "g": 15.2}]', "a JSON document"),
    ("stars.csv", b'{"u": [16.5]}', "a JSON document"),  # whatever its name
    ("stars.csv", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", "a PNG image"),
    ("stars.ecsv", b"\xff\xd8\xff\xe0\x00\x10JFIF", "a JPEG image"),
    ("stars.tsv", b"%PDF-1.7\n", "a PDF document"),
    ("stars.csv.gz", b"GIF89a\x01\x00", "a GIF image"),
])
def test_files_of_other_kinds_are_named_by_their_first_bytes(quelmar_batch, tmp_path, name,
                                                             first_bytes, said):
    import quelmar
    source = tmp_path / name
    source.write_bytes(first_bytes + b"\x00" * 64)
    result = run(quelmar_batch, source)
    assert result.returncode == 1
    message = result.stderr.decode()
    assert message.startswith(f"quelmar-batch: cannot read {source}: it is {said}"), message
    assert "not a table quelmar-batch reads" in message
    with pytest.raises(ValueError, match=f"it is {re.escape(said)}"):
        quelmar.transform_file(source, tmp_path / "out.csv")
    assert sorted(os.listdir(tmp_path)) == [name]


@pytest.mark.parametrize("first_bytes, said", [
    (b"\x00\x00\x01\x00\x01\x00\x10\x10", "line 1: the input is not a text table: it holds "
     "byte 0x00"),  # an icon, no name for it here
    (b"# exported\nu,g,r\x00i\n16.5,15.2,14.7,14.5\n", "line 2: the input is not a text table"),
    # Line breaks among the bytes: the first line is the header.
    (bytes(range(256)) * 8, "line 1: the input is not a text table: it holds byte 0x00"),
    # Excel's "Unicode Text": UTF-16 with a byte order mark (a VOTable may be UTF-16).
    ("\ufeffu\tg\tr\ti\n".encode("utf-16-le"), "the input is UTF-16 text, which quelmar-batch "
     "does not read; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8 FILE)"),
], ids=["icon", "after a comment", "every byte", "UTF-16"])
def test_a_binary_file_named_as_text_is_no_text_table(quelmar_batch, tmp_path, first_bytes,
                                                      said):
    import quelmar
    source = tmp_path / "stars.csv"
    source.write_bytes(first_bytes)
    for given in (source, "-"):
        result = run(quelmar_batch, given, "-o", tmp_path / "out.csv",
                     stdin=open(source, "rb"))
        assert result.returncode == 1
        assert said in result.stderr.decode() and "no column" not in result.stderr.decode()
    with pytest.raises(ValueError, match=re.escape(said)):
        quelmar.transform_file(source, tmp_path / "out.csv")
    assert sorted(os.listdir(tmp_path)) == ["stars.csv"]


def test_a_name_that_starts_with_a_bracket_is_still_a_column(quelmar_batch, tmp_path):
    source = tmp_path / "in.csv"
    source.write_text("[Fe/H],u,g,r,i\n0.1,16.5,15.2,14.7,14.5\n")
    result = run(quelmar_batch, source)
    assert result.returncode == 0 and b"Completed" in result.stdout


@pytest.mark.parametrize("output, said", [("out.xlsx", "Excel workbooks"),
                                          ("out.parquet", "Parquet files"),
                                          ("out.JSON", "JSON"), ("out.h5.gz", "HDF5 files")])
def test_an_output_named_after_a_format_not_written_is_refused(quelmar_batch, tmp_path, output,
                                                              said):
    result = run(quelmar_batch, "tests/data/skyserver_sample.csv", "-o", tmp_path / output)
    assert result.returncode == 1
    assert f"quelmar-batch does not write {said}; write CSV" in result.stderr.decode()
    assert os.listdir(tmp_path) == [], "nothing written"


@pytest.mark.parametrize("magic", [b"PK\x83\x60", b"\x1f\x9d", b"\x1f\x1e", b"\x1f\xa0"])
def test_fits_compressed_as_cfitsio_alone_expands_it_is_refused(quelmar_batch, tmp_path, magic):
    # cfitsio would allocate what the damaged header claims (gigabytes).
    source = tmp_path / "in.fits"
    source.write_bytes(magic + b"\xfb\x66\xf5        compres  " + b"\xdf" * 8)
    for path in (source, tmp_path / "in.fits.gz"):
        if path.suffix == ".gz":
            path.write_bytes(gzip.compress(source.read_bytes()))
        result = run(quelmar_batch, path, "-o", tmp_path / "out.fits")
        assert result.returncode == 1
        assert b"it is compressed (ZIP, compress or pack)" in result.stderr
    assert not (tmp_path / "out.fits").exists()
