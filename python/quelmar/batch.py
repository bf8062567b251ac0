"""quelmar-batch's command line run by the package's own engine, for an
installation without the program (pip): `python -m quelmar.batch ARGS`, or
the `quelmar-batch` command pip installs. The same options, outputs,
messages and exit statuses as the program: 0 for a run, 1 when it fails,
2 for arguments that are not a run, 130 when it is interrupted."""

import sys

from ._files import _engine


def main(argv=None):
    """Runs the command line argv (default: sys.argv[1:]); returns the exit status."""
    arguments = [str(argument) for argument in (sys.argv[1:] if argv is None else argv)]
    engine = _engine()
    said = engine.check_command_line(arguments)
    if said is not None:
        status, text = said
        (sys.stdout if status == 0 else sys.stderr).write(
            text if status == 0 else f"quelmar-batch: {text}\n")
        return status
    sys.stdout.flush()  # what Python holds goes first: the engine writes to the descriptor
    try:
        status, text = engine.run_command_line(arguments)
    except KeyboardInterrupt:
        return 130
    print(f"quelmar-batch: {text}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
