"""quelmar-samp: Quelmar as an application on a SAMP desktop (TOPCAT,
Aladin, DS9). A table sent to it (table.load.votable or table.load.fits)
is transformed by quelmar-batch's engine, and the result is sent back to
its sender as a new table."""

from ._service import main

__all__ = ["main"]
