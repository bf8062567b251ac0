"""What a table's bytes are: FITS or a VOTable by its first bytes (inside
gzip too), a VOTable's first TABLE's column names read up to its rows, and
whether FITS, whose column names match in any case, keeps the names the
results have in a VOTable."""

import zlib

# The bytes looked at to tell FITS from a VOTable: a FITS file's first
# header block, and as much of a gzip file as gives it.
FIRST_BYTES = 2880
GZIP_LOOK = 1 << 16

# The most of a VOTable read for its first TABLE's FIELDs (a PARAM such
# as a MOC may come before them): beyond it, the names are not known.
HEAD_LIMIT = 16 << 20


class _HeadRead(Exception):
    """The first TABLE's rows begin: every FIELD has been seen."""


def votable_fields(path):
    """The names of the FIELDs of a VOTable's first TABLE (plain or gzip),
    read up to its DATA; None when they are not known within HEAD_LIMIT
    bytes or the XML breaks off before (quelmar-batch will say why)."""
    import gzip
    import xml.parsers.expat

    names, depth, table = [], [0], []
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")

    def start(name, attributes):
        depth[0] += 1
        local = name.rpartition(" ")[2]
        if local == "TABLE" and not table:
            table.append(depth[0])
        elif table and local == "FIELD" and depth[0] == table[0] + 1:
            names.append(attributes.get("name") or attributes.get("ID") or "")
        elif table and local == "DATA":
            raise _HeadRead()

    def end(name):
        depth[0] -= 1
        if table and depth[0] < table[0]:
            raise _HeadRead()  # a TABLE without rows

    parser.StartElementHandler, parser.EndElementHandler = start, end
    try:
        with open(path, "rb") as raw:
            gzipped = raw.read(2) == b"\x1f\x8b"
            raw.seek(0)
            with (gzip.GzipFile(fileobj=raw) if gzipped else raw) as data:
                read = 0
                while read < HEAD_LIMIT and (piece := data.read(1 << 16)):
                    read += len(piece)
                    parser.Parse(piece, False)
    except _HeadRead:
        return names
    except (OSError, EOFError, xml.parsers.expat.ExpatError):
        pass
    return None


def fits_keeps_names(fields):
    """Whether a FITS table holds the added columns under the names a
    VOTable gives them: FITS names match in any case, so beside a column
    "u" the result "U" is written "U_2" there."""
    from .. import _core

    return fields is not None and \
        _core.added_columns(fields) == _core.added_columns(fields, ignoring_case=True)


def describe_start(first):
    """A table's first bytes in a few words, for a message."""
    if first[:2] == b"\x1f\x8b":
        return "gzip data that holds neither"
    start = first[:16]
    if not start:
        return "nothing (an empty file)"
    if all(b in b"\t\n\r" or 0x20 <= b < 0x7f for b in start):
        return '"' + start.decode("ascii").encode("unicode_escape").decode("ascii") + '"'
    return "bytes " + start[:8].hex(" ")


def kind_of(first):
    """"fits" or "votable" by a table's first bytes (inside a gzip file's
    too), None when they are neither."""
    if first[:2] == b"\x1f\x8b":
        try:
            first = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(first, FIRST_BYTES)
        except zlib.error:
            return None
    if first.startswith(b"SIMPLE  ="):
        return "fits"
    text = first[:FIRST_BYTES].lstrip(b"\xef\xbb\xbf \t\r\n")
    return "votable" if text.startswith(b"<") else None


