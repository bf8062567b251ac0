"""quelmar-batch on the variants of each format that downloads, hand edits and
damage produce: read faithfully, or refused with a clear message, exit
status 1 and no file left behind; never a wrong number marked Completed, a
silent cut or an abort."""

import bz2
import gzip
import lzma
import os
import subprocess
import zlib

import pytest

SAMPLE = "docs/examples/skyserver_sample.csv"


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
