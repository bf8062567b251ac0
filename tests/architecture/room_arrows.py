"""Every include between the house's rooms points down, as
docs/ARCHITECTURE.md draws them: a room includes only itself and the rooms
it may use. Prints each include that climbs and exits 1; exits 0 when every
arrow points down.

Usage: python3 room_arrows.py SOURCE_DIR
"""

import pathlib
import re
import sys

# Each room, and the rooms it may include besides itself (and resources/,
# which every room reads). batch/'s own files are the run; batch/shared/
# (the counts, the worker pool, the ordered writer, the binned stars) sits
# beneath every format room.
ALLOWED = {
    "transform": set(),
    "resources": set(),
    "form": {"transform"},
    "catalogue": {"form", "transform"},
    "batch/shared": {"batch/io", "catalogue", "form", "transform"},
    "batch/io": {"catalogue"},
    "batch/text": {"batch/io", "batch/shared", "catalogue", "form", "transform"},
    "batch/votable": {"batch/io", "batch/shared", "catalogue", "form", "transform"},
    "batch/fits": {"batch/io", "batch/shared", "catalogue", "form", "transform"},
    "batch/picture": {"batch/io", "batch/shared", "catalogue", "form", "transform"},
    "batch": {"batch/text", "batch/votable", "batch/fits", "batch/io", "batch/shared",
              "batch/picture", "catalogue", "form", "transform"},
    "platform": {"resources"},
    "shell": {"platform", "form", "transform", "resources"},
    "python": {"batch", "batch/text", "batch/fits", "batch/io", "batch/shared", "batch/picture",
               "catalogue", "form", "transform"},
    "web": {"batch", "batch/io", "batch/shared", "catalogue", "form", "transform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    """The room of a file given by its path from the source tree's root."""
    parts = path.split("/")
    if parts[0] == "batch" and len(parts) > 2:
        return "batch/" + parts[1]
    if parts[0] == "platform":
        return "platform"
    return parts[0] if parts[0] in ALLOWED else None


def main(root):
    root = pathlib.Path(root)
    climbs = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or "build" in source.relative_to(root).parts:
            continue
        path = source.relative_to(root).as_posix()
        room = room_of(path)
        if room is None:
            continue  # tests, benchmarks, fuzzers: they may use any room
        for included in INCLUDE.findall(source.read_text(errors="replace")):
            if "/" not in included:
                included = (source.parent.relative_to(root) / included).as_posix()
            target = room_of(included)
            if target in (None, room, "resources") or target in ALLOWED[room]:
                continue
            climbs.append(f"{path}: includes {included} ({room} -> {target})")
    for climb in climbs:
        print(climb)
    print(f"{len(climbs)} includes climb" if climbs else "every include points down")
    return 1 if climbs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
