#!/usr/bin/python3
"""Decodes the resources of the built Quelmar.exe and checks them: every
resource filed under French (France), 1036; dialog template 102 (header and
each of the 57 controls: id, class, text, rectangle, style) as the resource
script gives it; the single 64 x 64 8-bit icon of group 128; the version
block 1.0.0.1 with its French translation.

Usage: check_exe_resources.py Quelmar.exe resources/quelmar.rc resources/resource_ids.h
Prints "N passed, N failed" last; exits non-zero on any failure.
"""
import re
import struct
import sys
from xml.etree import ElementTree

import pefile

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24
CLASS_ATOMS = {0x80: "Button", 0x81: "Edit", 0x82: "Static"}
STATEMENT_CLASS = {"EDITTEXT": "Edit", "PUSHBUTTON": "Button", "LTEXT": "Static"}

passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {what}")


def equal(actual, expected, what):
    check(actual == expected, f"{what}: {actual!r} != {expected!r}" if actual != expected else what)


def read_ids(header):
    ids = {"IDOK": 1, "IDCANCEL": 2, "IDC_STATIC": -1}
    for name, value in re.findall(r"#define\s+(\w+)\s+\(?(-?\d+)\)?", open(header).read()):
        ids[name] = int(value)
    return ids


def script_controls(script, ids):
    """The controls of the DIALOGEX block, as (id, class, text, x, y, cx, cy, style)."""
    controls = []
    for line in open(script):
        m = re.match(r'\s*(EDITTEXT|PUSHBUTTON|LTEXT)\s+(?:"([^"]*)",\s*)?(\w+),\s*(\d+),\s*(\d+),'
                     r'\s*(\d+),\s*(\d+),\s*(0x[0-9A-Fa-f]+)', line)
        if m:
            kind, text, name, x, y, cx, cy, style = m.groups()
            controls.append((ids[name], STATEMENT_CLASS[kind], text or "", int(x), int(y),
                             int(cx), int(cy), int(style, 16)))
    return controls


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self):
        self.at = (self.at + 3) & ~3

    def string(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return text

    def string_or_ordinal(self):
        if struct.unpack_from("<H", self.data, self.at)[0] == 0xFFFF:
            self.at += 2
            return self.take("H")
        return self.string()


def resources(pe):
    """{(type, name): (language, bytes)} over the whole resource tree."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(kind.id, name.id)] = (
                    language.id, pe.get_data(entry.OffsetToData, entry.Size))
    return found


def main(exe, script, header):
    pe = pefile.PE(exe)
    found = resources(pe)
    for (kind, name), (language, _) in sorted(found.items()):
        equal(language, 0 if kind == RT_MANIFEST else 1036,
              f"language of resource type {kind} name {name}")
    equal(sorted({kind for kind, _ in found}),
          [RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST], "resource types")

    # The manifest (read by a real XML parser): DPI-aware, so that Windows
    # does not stretch the dialog at 125-200 %, and no Common Controls 6
    # dependency, so that it keeps its classic look.
    manifest = ElementTree.fromstring(found[(RT_MANIFEST, 1)][1])
    settings = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
    equal([element.text for element in manifest.iter(f"{settings}dpiAware")], ["true"],
          "the manifest's dpiAware")
    equal([element.get("name") for element in manifest.iter("{urn:schemas-microsoft-com:asm.v1}"
                                                             "assemblyIdentity")], ["Quelmar"],
          "the manifest's assemblies (its own alone: no Common Controls 6)")

    # Dialog template 102: an extended template.
    r = Reader(found[(RT_DIALOG, 102)][1])
    version, signature, _help, ex_style, style, count, x, y, cx, cy = r.take("HHIIIHhhhh")
    equal((version, signature), (1, 0xFFFF), "extended template")
    equal(hex(style), hex(0x90C800C0), "dialog style")
    equal(hex(ex_style), hex(0x00040000), "dialog extended style")
    equal((x, y, cx, cy), (0, 0, 324, 158), "dialog rectangle")
    equal(r.string_or_ordinal(), "", "no menu")
    equal(r.string_or_ordinal(), "", "default dialog class")
    equal(r.string(), "Quelmar", "caption")
    points, weight, italic, charset = r.take("HHBB")
    equal((points, weight, italic, charset, r.string()), (8, 0, 0, 1, "MS Sans Serif"), "font")
    equal(count, 57, "control count")

    expected = script_controls(script, read_ids(header))
    equal(len(expected), 57, "controls in the resource script")
    for k in range(count):
        r.align()
        _help, _ex, c_style, c_x, c_y, c_cx, c_cy, c_id = r.take("IIIhhhhi")
        c_class = r.string_or_ordinal()
        c_text = r.string_or_ordinal()
        extra = r.take("H")
        r.at += extra
        actual = (c_id, CLASS_ATOMS.get(c_class, c_class), c_text, c_x, c_y, c_cx, c_cy, c_style)
        if k < len(expected):
            equal(actual, expected[k], f"control {k + 1}")

    # Icon group 128: one 64 x 64 image with 256 colours.
    group = found[(RT_GROUP_ICON, 128)][1]
    _reserved, kind, images = struct.unpack_from("<HHH", group)
    equal((kind, images), (1, 1), "icon group with one image")
    width, height, colours, _r, _planes, bits, _size, icon_id = struct.unpack_from(
        "<BBBBHHIH", group, 6)
    equal((width, height, colours, bits), (64, 64, 0, 8), "icon entry 64 x 64, 8 bits")
    image = found[(RT_ICON, icon_id)][1]
    _hsize, bmp_w, bmp_h, _planes, bmp_bits = struct.unpack_from("<IiiHH", image)
    equal((bmp_w, bmp_h, bmp_bits), (64, 128, 8), "icon image 64 x 64 with mask, 8 bits")

    # Version block.
    fixed = pe.VS_FIXEDFILEINFO[0]
    equal((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000001), "file version")
    equal((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00000001),
          "product version")
    translations = [var.entry for info in pe.FileInfo[0] if info.Key == b"VarFileInfo"
                    for var in info.Var]
    check(any(b"Translation" in entry and entry[b"Translation"].startswith("0x040c")
              for entry in translations), f"French (France) translation in {translations}")

    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
