"""Why a table was not taken: the errors of quelmar-samp's table work."""


class TableError(Exception):
    """Why a table was not transformed, in quelmar-batch's words."""


class Stopped(Exception):
    """The table's work was called off (quelmar-samp is stopping)."""
