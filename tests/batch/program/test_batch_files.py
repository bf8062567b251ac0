"""quelmar-batch on the files users have: interrupted downloads, FITS files
with checksums, clashing names and vector columns, and output targets that
are not plain files. Nothing lost, nothing corrupted, nothing half written."""

import base64
import gzip
import os
import resource
import signal
import struct
import subprocess
import time
import warnings
import zlib

import numpy as np
import pytest
from astropy.io import fits
from astropy.table import Table

import quelmar

SAMPLE = "tests/data/skyserver_sample.csv"


def run(batch, *args, **kwargs):
    return subprocess.run([batch, "--no-progress", *map(str, args)], capture_output=True,
                          text=True, **kwargs)


def peak_memory_kib(process):
    """The running process's own high-water mark until it ends, in KiB (the
    rusage of a child would count the memory of the test process it was
    forked from)."""
    peak_kib = 0
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak_kib = max(peak_kib, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError):
            break
        time.sleep(0.01)
    return peak_kib


def stars_table(n=200, seed=5):
    rng = np.random.default_rng(seed)
    g = rng.uniform(14, 21, n).astype(np.float32)
    return Table({"objID": np.arange(n, dtype=np.int64),
                  "u": g + np.float32(1.5), "g": g, "r": g - np.float32(0.5),
                  "i": g - np.float32(0.7), "e_gmag": np.full(n, 0.02, np.float32),
                  "e_rmag": np.full(n, 0.02, np.float32)})


@pytest.mark.parametrize("damage", ["cut gzip", "gzip of a cut file", "cut file"])
def test_a_truncated_fits_is_an_error_and_writes_nothing(quelmar_batch, tmp_path, damage):
    stars_table(5000).write(tmp_path / "whole.fits")
    whole = (tmp_path / "whole.fits").read_bytes()
    if damage == "cut gzip":
        path, data = tmp_path / "in.fits.gz", gzip.compress(whole)[:-5000]
    elif damage == "gzip of a cut file":
        path, data = tmp_path / "in.fits.gz", gzip.compress(whole[: len(whole) // 2])
    else:
        path, data = tmp_path / "in.fits", whole[: len(whole) // 2]
    path.write_bytes(data)
    result = run(quelmar_batch, path, "-o", tmp_path / "out.fits")
    assert result.returncode == 1, result.stderr
    assert "truncated" in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["whole.fits", path.name])


def test_a_gzipped_fits_streams_with_flat_memory(quelmar_batch, make_catalogue, tmp_path):
    subprocess.run([make_catalogue, "1000000", "--fits", tmp_path / "big.fits"], check=True)
    with open(tmp_path / "big.fits", "rb") as src, gzip.open(tmp_path / "big.fits.gz", "wb", 1) as dst:
        dst.write(src.read())
    os.remove(tmp_path / "big.fits")
    process = subprocess.Popen([quelmar_batch, "--no-progress", str(tmp_path / "big.fits.gz"),
                                "-o", str(tmp_path / "out.fits"), "--threads", "4"],
                               stderr=subprocess.DEVNULL)
    peak_kib = peak_memory_kib(process)
    assert process.wait() == 0
    assert 0 < peak_kib < 100 * 1024, f"peak {peak_kib} KiB"
    with fits.open(tmp_path / "out.fits") as hdus:
        assert len(hdus[1].data) == 1_000_000


def _zeros_gzipped(path, mib, start=b"", wrap=lambda data: data):
    """A gzip of start and mib MiB of zeros (about 1000 times smaller), made as a stream."""
    stream = zlib.compressobj(1, zlib.DEFLATED, 31)
    with open(path, "wb") as out:
        out.write(wrap(b"".join([stream.compress(start)] +
                                [stream.compress(bytes(1 << 20)) for _ in range(mib)] +
                                [stream.flush()])))


NOT_FITS = "it is gzip-compressed, but what it holds is not FITS"


@pytest.mark.parametrize("inside, said", [
    ("zeros", NOT_FITS),
    ("a gzip of zeros", NOT_FITS),
    ("CSV", NOT_FITS),
    ("a first card, then zeros", "HDU 1, header card 2: bytes that are not ASCII text"),
])
def test_a_gzip_that_holds_no_fits_is_refused_before_anything_is_expanded(quelmar_batch,
                                                                          tmp_path, inside, said):
    source, tmp = tmp_path / "in.fits.gz", tmp_path / "tmp"
    tmp.mkdir()
    if inside == "CSV":
        source.write_bytes(gzip.compress(open(SAMPLE, "rb").read()))
    else:
        _zeros_gzipped(source, 256, b"SIMPLE  =" + b" " * 20 + b"T" + b" " * 50
                       if inside.startswith("a first card") else b"",
                       gzip.compress if inside == "a gzip of zeros" else (lambda data: data))

    def small_files():  # nothing the run writes may pass 1 MiB
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    result = run(quelmar_batch, source, "-o", tmp_path / "out.fits", timeout=60,
                 env={**os.environ, "TMPDIR": str(tmp)}, preexec_fn=small_files)
    assert result.returncode == 1
    assert result.stderr.startswith("quelmar-batch: ") and said in result.stderr, result.stderr
    assert str(source) in result.stderr
    assert os.listdir(tmp) == [] and not (tmp_path / "out.fits").exists()


def test_a_fits_gzipped_twice_reads_as_gzipped_once(quelmar_batch, tmp_path):
    stars_table(5000).write(tmp_path / "whole.fits")
    once = gzip.compress((tmp_path / "whole.fits").read_bytes())
    outputs = []
    twice = gzip.compress(once)
    for times, data in ((1, once), (2, twice), (3, gzip.compress(twice))):
        source = tmp_path / f"in{times}.fits.gz"
        source.write_bytes(data)
        result = run(quelmar_batch, source, "-o", tmp_path / f"out{times}.fits")
        if times < 3:
            assert result.returncode == 0, result.stderr
            outputs.append((tmp_path / f"out{times}.fits").read_bytes())
        else:
            assert result.returncode == 1
            assert "it is gzip-compressed more than twice; expand it first" in result.stderr
            assert not (tmp_path / f"out{times}.fits").exists()
    assert outputs[0] == outputs[1]


def test_checksums_are_renewed_and_clashing_names_suffixed(quelmar_batch, tmp_path):
    table = stars_table()
    table["B"] = np.ones(len(table), np.float32)  # clashes with a result column
    table["status"] = ["mine"] * len(table)
    table["v"] = np.full(len(table), 2, np.float32)  # FITS readers take V for v
    fits.HDUList([fits.PrimaryHDU(), fits.BinTableHDU(table)]).writeto(
        tmp_path / "in.fits", checksum=True)
    result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits")
    assert result.returncode == 0, result.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a failed checksum is a warning in astropy
        with fits.open(tmp_path / "out.fits", checksum=True) as hdus:
            hdus[1].data  # noqa: B018 - reading verifies DATASUM
            names = hdus[1].columns.names
    assert names.count("B") == 1 and "B_2" in names and "status_2" in names
    assert "V" not in names and "V_2" in names, "a name equal to v but for its case is another"
    assert "U" not in names and "U_2" in names, "nor one equal to the u' magnitude's u"
    out = Table.read(tmp_path / "out.fits")
    assert (out["B"] == 1).all() and list(out["status"][:1]) == ["mine"]
    assert (out["v"] == 2).all()
    ours = quelmar.transform(table["u"], table["g"], table["r"], table["i"])
    assert (np.asarray(out["B_2"], np.float32).view(np.uint32) == ours.B.view(np.uint32)).all()
    assert (np.asarray(out["V_2"], np.float32).view(np.uint32) == ours.V.view(np.uint32)).all()


def test_sdss_vector_magnitudes_are_found_and_picked(quelmar_batch, tmp_path):
    table = stars_table()
    vector = np.stack([table["u"], table["g"], table["r"], table["i"], table["i"]], axis=1)
    Table({"objID": table["objID"], "PSFMAG": vector}).write(tmp_path / "in.fits")
    ours = quelmar.transform(table["u"], table["g"], table["r"], table["i"])
    for extra in ([], ["--u", "PSFMAG[0]"]):
        result = run(quelmar_batch, tmp_path / "in.fits", "-o", tmp_path / "out.fits", *extra)
        assert result.returncode == 0, result.stderr
        out = Table.read(tmp_path / "out.fits")
        assert (np.asarray(out["U"], np.float32).view(np.uint32) == ours.U.view(np.uint32)).all()


def test_a_long_vector_column_costs_memory_by_the_row_not_by_the_element(quelmar_batch,
                                                                         tmp_path):
    elements = 8 << 20  # 32 MiB a row
    spectrum = np.zeros((2, elements), np.float32)
    spectrum[:, 7] = 16.5
    table = Table({"spec": spectrum, "g": np.float32([15.2, 15.2]),
                   "r": np.float32([14.7, 14.7]), "i": np.float32([14.5, 14.5])})
    table.write(tmp_path / "in.fits")
    # An element past SDSS's five bands is found when it is named.
    process = subprocess.Popen([quelmar_batch, "--no-progress", "--u", "SPEC[7]",
                                str(tmp_path / "in.fits"), "-o", str(tmp_path / "out.fits")],
                               stderr=subprocess.PIPE)
    peak_kib = peak_memory_kib(process)
    assert process.wait() == 0, process.stderr.read()
    assert peak_kib < 300 * 1024, f"peak {peak_kib} KiB for rows of 32 MiB"
    with fits.open(tmp_path / "out.fits") as hdus:
        assert list(hdus[1].data["U"]) == [np.float32(15.75)] * 2
    result = run(quelmar_batch, "--u", "spec[99999999]", tmp_path / "in.fits", "-o",
                 tmp_path / "none.fits")
    assert result.returncode == 1
    assert "spec[99999999]" in result.stderr and "no such column" in result.stderr


def test_output_targets_that_are_not_plain_files(quelmar_batch, tmp_path):
    real = tmp_path / "real.csv"
    real.write_text("old\n")
    os.chmod(real, 0o640)
    (tmp_path / "link.csv").symlink_to("real.csv")
    assert run(quelmar_batch, SAMPLE, "-o", tmp_path / "link.csv").returncode == 0
    assert (tmp_path / "link.csv").is_symlink(), "the link stays a link"
    assert real.read_text().startswith("#Table1") and oct(real.stat().st_mode & 0o777) == "0o640"

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE, text=True)
    assert run(quelmar_batch, SAMPLE, "-o", fifo).returncode == 0
    assert reader.communicate(timeout=10)[0].count("\n") == 4
    assert fifo.exists() and not fifo.is_file()

    result = run(quelmar_batch, SAMPLE, "-o", "/dev/stdout")
    assert result.returncode == 0 and result.stdout.count("Completed") == 2

    long_name = tmp_path / ("x" * (255 - 4) + ".csv")
    assert run(quelmar_batch, SAMPLE, "-o", long_name).returncode == 0
    assert long_name.exists()
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []

    assert run(quelmar_batch, SAMPLE, "-o", "").returncode == 2
    dashed = tmp_path / "-o"
    dashed.write_text(open(SAMPLE).read())
    result = run(quelmar_batch, "--", dashed.name, cwd=tmp_path)
    assert result.returncode == 0 and result.stdout.count("Completed") == 2


@pytest.mark.parametrize("name, shell", [
    ("/dev/stdout after text", "{ printf 'keep me\\n'; BATCH -o /dev/stdout; } > f"),
    ("/dev/stdout appended to", "printf 'keep me\\n' > f; BATCH -o /dev/stdout >> f"),
    ("/dev/fd/1", "{ printf 'keep me\\n'; BATCH -o /dev/fd/1; } > f"),
    ("/proc/self/fd/1", "printf 'keep me\\n' > f; BATCH -o /proc/self/fd/1 >> f"),
    ("- for standard output", "printf 'keep me\\n' > f; BATCH -o - >> f"),
])
def test_an_output_named_by_its_descriptor_is_written_through_it(quelmar_batch, tmp_path, name,
                                                                    shell):
    expected = run(quelmar_batch, SAMPLE).stdout
    command = shell.replace("BATCH", f"'{quelmar_batch}' --no-progress '{os.path.abspath(SAMPLE)}'")
    result = subprocess.run(["bash", "-c", command], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "f").read_text() == "keep me\n" + expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f"]


def test_a_file_size_limit_is_a_write_error_that_leaves_the_old_output(quelmar_batch,
                                                                        make_catalogue, tmp_path):
    subprocess.run([make_catalogue, "20000"], stdout=open(tmp_path / "in.csv", "wb"), check=True)
    target = tmp_path / "out.csv"
    target.write_text("old\n")
    # ulimit -f counts blocks of 1024 bytes: 512 KiB, less than the output.
    result = subprocess.run(["bash", "-c", f"ulimit -f 512; exec '{quelmar_batch}' --no-progress "
                             f"in.csv -o out.csv"], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr.startswith("quelmar-batch: cannot write out.csv: File too large")
    assert target.read_text() == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv", "out.csv"]


@pytest.fixture
def nearly_full_ext4(tmp_path):
    """A small ext4 filesystem of its own, mounted from an image, with 6 MB
    free; skipped where this process cannot mount one (not root, no loop
    devices)."""
    image, mount = tmp_path / "ext4.img", tmp_path / "mnt"
    mount.mkdir()
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", str(image)], capture_output=True)
    if made.returncode != 0 or subprocess.run(["mount", "-o", "loop", str(image), str(mount)],
                                               capture_output=True).returncode != 0:
        pytest.skip("no ext4 image can be mounted here")
    try:
        free = os.statvfs(mount).f_bavail * os.statvfs(mount).f_frsize
        with open(mount / "fill", "wb") as f:
            f.write(b"\0" * (free - (6 << 20)))
        os.sync()
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=False)


def test_room_claimed_ahead_never_fills_a_nearly_full_disk(quelmar_batch, nearly_full_ext4):
    def free():
        info = os.statvfs(nearly_full_ext4)
        return info.f_bavail * info.f_frsize

    before = free()
    process = subprocess.Popen([quelmar_batch, "--no-progress", "-o",
                                str(nearly_full_ext4 / "out.csv")], stdin=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    process.stdin.write(b"u,g,r,i\n" + b"16.5,15.2,14.7,14.5\n" * 20000)
    process.stdin.flush()
    time.sleep(1)  # the run waits for more input, its first chunks written
    during = free()
    process.stdin.close()
    assert process.wait(timeout=30) == 0, process.stderr.read()
    assert during > before - (2 << 20), f"{before - during} bytes held during the run"
    used = os.stat(nearly_full_ext4 / "out.csv")
    assert used.st_blocks * 512 < used.st_size + (1 << 20), "room past the end was not given back"
    assert free() > before - used.st_size - (1 << 20)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_removes_the_partial_file_and_keeps_the_old_one(quelmar_batch, tmp_path, sig):
    target = tmp_path / "out.csv"
    target.write_text("old\n")
    # An input that never ends: the run waits with its temporary file open.
    process = subprocess.Popen([quelmar_batch, "--no-progress", "-o", str(target)],
                               stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdin.write(b"u,g,r,i\n" + b"16.5,15.2,14.7,14.5\n" * 100000)
    process.stdin.flush()
    for _ in range(100):
        if any(p.name.startswith(".quelmar-") for p in tmp_path.iterdir()):
            break
        time.sleep(0.05)
    else:
        pytest.fail("no temporary file appeared")
    process.send_signal(sig)
    process.stdin.close()
    assert process.wait(timeout=10) == 128 + sig
    assert [p.name for p in tmp_path.iterdir()] == ["out.csv"]
    assert target.read_text() == "old\n"


@pytest.mark.parametrize("delimiter", [" ", ","])
def test_ecsv_gains_described_float32_columns(quelmar_batch, tmp_path, delimiter):
    table = stars_table(6)
    table["u"][1] = 40  # rejected: its status holds spaces
    table["name"] = ["star one"] * 6
    table.write(tmp_path / "in.ecsv", format="ascii.ecsv", delimiter=delimiter)
    result = run(quelmar_batch, tmp_path / "in.ecsv", "-o", tmp_path / "out.ecsv.gz")
    assert result.returncode == 0, result.stderr
    out = Table.read(gzip.open(tmp_path / "out.ecsv.gz", "rt").read(), format="ascii.ecsv")
    assert out.colnames == table.colnames + list(quelmar.COLUMN_NAMES) + ["status"]
    for name in quelmar.COLUMN_NAMES:
        assert out[name].dtype == np.float32 and str(out[name].unit) == "mag", name
    assert list(out["status"]) == ["Completed", "Error with u'"] + ["Completed"] * 4
    assert list(out["name"]) == ["star one"] * 6
    expected = quelmar.transform_table(Table.read(tmp_path / "in.ecsv", format="ascii.ecsv"))
    given = ~np.ma.getmaskarray(out["dB"])
    assert given.sum() == 5 and out["dU"].mask.all(), "no u' uncertainty: dU is missing"
    texts = [quelmar._core.format_three_decimals(float(v)) for v in out["dB"][given]]
    assert texts == [quelmar._core.format_three_decimals(float(v)) for v in expected["dB"][given]]


@pytest.mark.parametrize("serialization", ["tabledata", "binary2"])
def test_votable_gains_fields_with_units_and_ucds(quelmar_batch, tmp_path, serialization):
    from astropy.io.votable import parse

    table = stars_table(300)
    table["u"][7] = np.nan  # absent: rejected
    table["name"] = ["star"] * len(table)
    table.write(tmp_path / "in.vot", format="votable", tabledata_format=serialization)
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot.gz")
    assert result.returncode == 0, result.stderr
    with gzip.open(tmp_path / "out.vot.gz") as document, warnings.catch_warnings():
        warnings.simplefilter("error")  # astropy warns on anything not to the standard
        votable = parse(document)
    fields = {f.name: f for f in votable.get_first_table().fields}
    assert fields["U"].unit == "mag" and fields["U"].datatype == "float"
    assert fields["U"].ucd == "phot.mag;em.opt.U" and fields["dRc-Ic"].ucd.startswith("stat.error")
    out = votable.get_first_table().to_table()
    assert out.colnames == table.colnames + list(quelmar.COLUMN_NAMES) + ["status"]
    assert list(out["name"]) == ["star"] * len(table), "input cells unchanged"
    ours = quelmar.transform(table["u"], table["g"], table["r"], table["i"],
                             dg=table["e_gmag"], dr=table["e_rmag"])
    assert list(out["status"]) == list(ours.status)
    for name in quelmar.COLUMN_NAMES:
        column = np.ma.filled(out[name].astype(np.float32), np.nan)
        if serialization == "binary2":  # the very floats
            same = column.view(np.uint32) == ours[name].view(np.uint32)
            assert (same | (np.isnan(column) & np.isnan(ours[name]))).all(), name
        else:  # the window's texts
            texts = ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                     for v in column]
            assert texts == ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                             for v in ours[name]], name


@pytest.mark.parametrize("serialization", ["tabledata", "binary2"])
def test_a_fields_null_value_is_an_absent_value_as_astropy_reads_it(quelmar_batch, tmp_path,
                                                                    serialization):
    from astropy.io.votable import parse_single_table

    columns = {"u": [17.5, 17.5, 99.99, 17.2, 17.9], "g": [16.2] * 5, "r": [15.7] * 5,
               "i": [15.5] * 5, "e_gmag": [20, 999, 20, 999, 35], "e_rmag": [25] * 5}
    nulls = {"u": "99.99", "e_gmag": "999"}
    fields = "".join(
        f"<FIELD name='{name}' datatype='float'" + (" unit='mmag'" if name.startswith("e_") else "")
        + (f"><VALUES null='{nulls[name]}'/></FIELD>" if name in nulls else "/>")
        for name in columns)
    if serialization == "tabledata":
        cells = [[str(v) for v in values] for values in columns.values()]
        cells[4][3] = " 999.0 "  # the same number
        body = "<TABLEDATA>" + "".join(
            "<TR>" + "".join(f"<TD>{column[k]}</TD>" for column in cells) + "</TR>\n"
            for k in range(5)) + "</TABLEDATA>"
    else:
        rows = b"".join(struct.pack(">B6f", 0, *(values[k] for values in columns.values()))
                        for k in range(5))
        body = f"<BINARY2><STREAM encoding='base64'>{base64.b64encode(rows).decode()}</STREAM></BINARY2>"
    (tmp_path / "in.vot").write_text("<?xml version='1.0'?>\n<VOTABLE version='1.4'><RESOURCE><TABLE>"
                                     f"{fields}<DATA>{body}</DATA></TABLE></RESOURCE></VOTABLE>\n")
    # A cell is null when it equals the null value as a float holds both.
    # astropy masks so in BINARY2; in TABLEDATA it sets the text's double
    # against the float null, so there 99.99 is not masked (999 is).
    given = parse_single_table(tmp_path / "in.vot").to_table()
    assert list(given["e_gmag"].mask) == [False, True, False, True, False]
    assert list(given["u"].mask) == [False, False, serialization == "binary2", False, False]
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    out = parse_single_table(tmp_path / "out.vot").to_table()
    absent = {}
    for name, values in columns.items():
        values = np.array(values, np.float32)
        null = np.float32(nulls.get(name, "nan"))
        absent[name] = np.where(values == null, np.float32(np.nan), values)
    ours = quelmar.transform(absent["u"], absent["g"], absent["r"], absent["i"],
                             dg=absent["e_gmag"] / np.float32(1000),
                             dr=absent["e_rmag"] / np.float32(1000))
    assert list(out["status"]) == list(ours.status)
    assert ours.status[2] != "Completed" and np.isnan(ours["dB"][1]) and np.isnan(ours["dB"][3])
    for name in quelmar.COLUMN_NAMES:
        column = np.ma.filled(out[name].astype(np.float32), np.nan)
        texts = ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                 for v in column]
        assert texts == ["" if np.isnan(v) else quelmar._core.format_three_decimals(float(v))
                         for v in ours[name]], name


def test_line_breaks_and_tabs_from_references_are_written_back_as_references(quelmar_batch,
                                                                            tmp_path):
    from astropy.io.votable import parse

    fields = "".join(f"<FIELD name='{band}' datatype='float'/>" for band in "ugri")
    rows = "".join(f"<TR><TD>17.5</TD><TD>16.2</TD><TD>15.7</TD><TD>15.5</TD><TD>{note}</TD></TR>\n"
                   for note in ["a&#13;b", "c&#13;&#10;d", "e&#9;f&#10;g", "plain"])
    (tmp_path / "in.vot").write_text(
        "<?xml version='1.0'?>\n<VOTABLE version='1.4'><RESOURCE>"
        "<INFO name='note' value='a&#13;b&#10;c&#9;d  e'/><TABLE>" + fields +
        "<FIELD name='note' datatype='char' arraysize='*'/><DATA><TABLEDATA>\n" + rows +
        "</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n")
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 0, result.stderr
    given, written = (parse(tmp_path / name) for name in ("in.vot", "out.vot"))
    assert written.resources[0].infos[0].value == "a\rb\nc\td  e"
    assert written.resources[0].infos[0].value == given.resources[0].infos[0].value
    notes = list(written.get_first_table().to_table()["note"])
    assert notes == ["a\rb", "c\r\nd", "e\tf\ng", "plain"]
    assert notes == list(given.get_first_table().to_table()["note"])


@pytest.mark.parametrize("document, message", [
    ("<VOTABLE><RESOURCE><TABLE><FIELD name='u' datatype='float'/><FIELD name='g' "
     "datatype='float'/><FIELD name='r' datatype='float'/><FIELD name='i' datatype='float'/>"
     "<DATA><TABLEDATA><TR><TD>16.5</TD>", "not a well-formed VOTable"),
    ("<VOTABLE><RESOURCE><TABLE><FIELD name='u' datatype='float'/><FIELD name='g' "
     "datatype='float'/><FIELD name='r' datatype='float'/><FIELD name='i' datatype='float'/>"
     "<DATA><BINARY><STREAM encoding='base64'>AAAA</STREAM></BINARY></DATA></TABLE>"
     "</RESOURCE></VOTABLE>", "BINARY serialization is not supported"),
    ("<VOTABLE><RESOURCE><TABLE><FIELD name='u' datatype='float'/><FIELD name='g' "
     "datatype='float'/><FIELD name='r' datatype='float'/><FIELD name='i' datatype='float'/>"
     "<DATA><BINARY2><STREAM encoding='gzip'>H4sIAAAAAAAAA2NgAAAAAAA</STREAM></BINARY2></DATA>"
     "</TABLE></RESOURCE></VOTABLE>", 'a STREAM with encoding="gzip" is not supported (base64 is)'),
    ("<VOTABLE><RESOURCE><TABLE><FIELD name='u' datatype='float'/><DATA><TABLEDATA/></DATA>"
     "</TABLE></RESOURCE></VOTABLE>", "no column for the g' magnitude"),
])
def test_a_votable_it_cannot_read_is_an_error(quelmar_batch, tmp_path, document, message):
    (tmp_path / "in.vot").write_text(document)
    result = run(quelmar_batch, tmp_path / "in.vot", "-o", tmp_path / "out.vot")
    assert result.returncode == 1 and message in result.stderr, result.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["in.vot"], "no output, no temporary file"


@pytest.mark.parametrize("token", ["<PARAM name='moc' datatype='char' arraysize='*' value='{}'/>",
                                   "<!-- {} -->", "<?region {}?>"])
def test_a_long_token_before_the_rows_gives_the_parsers_output_however_read(quelmar_batch,
                                                                            tmp_path, token):
    fields = "".join(f"<FIELD name='{band}' datatype='float'/>" for band in "ugri")
    rows = "".join(f"<TR><TD>{16 + k % 7}.5</TD><TD>15.25</TD><TD>14.5</TD><TD>14.125</TD></TR>\n"
                   for k in range(3000))
    document = ("<?xml version='1.0'?>\n<VOTABLE><RESOURCE><TABLE>" + fields +
                token.format("x" * 2_500_000) + "\n<DATA><TABLEDATA>\n" + rows +
                "</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n").encode()
    # With a DOCTYPE the parser reads the rows itself.
    (tmp_path / "doctype.vot").write_bytes(document.replace(b"\n", b"\n<!DOCTYPE VOTABLE>\n", 1))
    expected = subprocess.run([quelmar_batch, "--no-progress", tmp_path / "doctype.vot"],
                              capture_output=True, check=True).stdout
    (tmp_path / "in.vot").write_bytes(document)
    (tmp_path / "in.vot.gz").write_bytes(gzip.compress(document))
    (tmp_path / "cut.vot.gz").write_bytes(gzip.compress(document[:-20000]))
    for args, stdin in [([tmp_path / "in.vot"], None), (["--format", "votable"], document),
                        ([tmp_path / "in.vot.gz"], None)]:
        result = subprocess.run([quelmar_batch, "--no-progress", *args], input=stdin,
                                capture_output=True, timeout=60)
        assert result.returncode == 0, (args, result.stderr)
        assert result.stdout == expected, args
    result = run(quelmar_batch, tmp_path / "cut.vot.gz", "-o", tmp_path / "out.vot", timeout=60)
    assert result.returncode == 1 and "not a well-formed VOTable" in result.stderr, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.vot.gz", "doctype.vot", "in.vot",
                                                          "in.vot.gz"]


def test_gzipped_text_is_read_and_written_and_a_cut_one_refused(quelmar_batch, tmp_path):
    text = open(SAMPLE, "rb").read()
    (tmp_path / "in.csv.gz").write_bytes(gzip.compress(text))
    result = run(quelmar_batch, tmp_path / "in.csv.gz", "-o", tmp_path / "out.tsv.gz")
    assert result.returncode == 0, result.stderr
    out = gzip.decompress((tmp_path / "out.tsv.gz").read_bytes()).decode()
    assert out.splitlines()[2].split("\t")[11] == "15.750"
    (tmp_path / "cut.csv.gz").write_bytes(gzip.compress(text)[:-12])
    result = run(quelmar_batch, tmp_path / "cut.csv.gz", "-o", tmp_path / "cut.csv")
    assert result.returncode == 1 and "truncated" in result.stderr
    assert not (tmp_path / "cut.csv").exists()
