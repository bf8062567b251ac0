"""quelmar-samp's command line."""

import argparse

from .._values import INPUT_KEYS


def parse_options(arguments, version):
    """The options of a run (argparse exits with status 2 and a message on
    a bad one, 0 after --help and --version)."""
    parser = argparse.ArgumentParser(
        prog="quelmar-samp",
        description="Quelmar on the SAMP desktop: a table sent to it from TOPCAT (or any SAMP "
                    "application) is transformed as quelmar-batch transforms it, and sent back "
                    "to its sender as a new table.",
        epilog="The hub is found as SAMP's Standard Profile says: SAMP_HUB=std-lockurl:URL, "
               "else ~/.samp. Without a hub it waits for one.")
    for key in INPUT_KEYS:
        band = key[-1]
        what = f"the uncertainty of {band}'" if key.startswith("d") else f"the {band}' magnitude"
        parser.add_argument(f"--{key}", metavar="COLUMN", help=f"the column of {what}")
    parser.add_argument("--threads", type=_whole_number, metavar="N",
                        help="threads of each transform (default: every core)")
    parser.add_argument("--url-timeout", type=_seconds, default=30.0, metavar="SECONDS",
                        help="the longest wait for a table's URL to answer or send more "
                             "(default 30)")
    parser.add_argument("--download-limit", type=_seconds, default=600.0, metavar="SECONDS",
                        help="the longest a whole http download may take, however steadily "
                             "it comes (default 600)")
    parser.add_argument("--delivery-timeout", type=_seconds, default=60.0, metavar="SECONDS",
                        help="the least time a sender is given to take its result back, one "
                             "second more for each MB of the result (default 60)")
    parser.add_argument("--another", action="store_true",
                        help="register even when a Quelmar is already registered with the hub")
    parser.add_argument("--version", action="version", version=f"quelmar-samp {version}")
    return parser.parse_args(arguments)


def _whole_number(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value < 1e6:
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}")
    return value
