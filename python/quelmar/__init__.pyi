import os
from typing import Any, Callable, Iterator, TypeVar, overload

import numpy as np
import numpy.typing as npt

__version__: str
RESULT_NAMES: tuple[str, ...]
COLUMN_NAMES: tuple[str, ...]
STATUS_MESSAGES: tuple[str, ...]

class CatalogueError(ValueError):
    """A table's columns cannot be found (none, two, or a named one missing),
    or a catalogue file cannot be read or written."""

ColumnError = CatalogueError

class Result:
    """A table of stars: eighteen float32 arrays in mag (NaN: rejected or not
    available) and status; len() the stars, result[...] a column or stars.
    Keys are quelmar-batch's column names (U-B); attributes drop the "-"
    (UB). A Result of one star (0-d) gives float32 scalars and str."""

    def __init__(
        self,
        arrays: dict[str, npt.NDArray[np.float32]],
        codes: npt.NDArray[np.uint8],
        index: Any = ...,
    ) -> None: ...

    U: npt.NDArray[np.float32]
    B: npt.NDArray[np.float32]
    V: npt.NDArray[np.float32]
    Rc: npt.NDArray[np.float32]
    Ic: npt.NDArray[np.float32]
    UB: npt.NDArray[np.float32]
    BV: npt.NDArray[np.float32]
    VRc: npt.NDArray[np.float32]
    RcIc: npt.NDArray[np.float32]
    dU: npt.NDArray[np.float32]
    dB: npt.NDArray[np.float32]
    dV: npt.NDArray[np.float32]
    dRc: npt.NDArray[np.float32]
    dIc: npt.NDArray[np.float32]
    dUB: npt.NDArray[np.float32]
    dBV: npt.NDArray[np.float32]
    dVRc: npt.NDArray[np.float32]
    dRcIc: npt.NDArray[np.float32]
    #: The window's messages: an array of str objects, a str for scalar inputs.
    status: npt.NDArray[np.object_] | str
    status_code: npt.NDArray[np.uint8] | np.uint8
    def texts(self) -> dict[str, Any]:
        """The window's texts of every result ("" where NaN), and status:
        arrays of str, or str for a Result of one star."""
    def to_pandas(self, index: Any = ...) -> Any:
        """A pandas DataFrame with quelmar-batch's column names."""
    def to_table(self) -> Any:
        """An astropy Table as transform_table adds the columns."""
    def plot(self, ax: Any = ...) -> Any:
        """quelmar-batch --plot's two panels with matplotlib; the Figure."""
    #: The inputs' broadcast shape; whether each star was transformed.
    shape: tuple[int, ...]
    completed: npt.NDArray[np.bool_]
    @overload
    def __getitem__(self, key: str) -> Any: ...
    @overload
    def __getitem__(self, key: int | slice | npt.ArrayLike) -> Result: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int:
        """The number of stars."""
    def __contains__(self, key: object) -> bool: ...
    def keys(self) -> list[str]: ...
    def values(self) -> list[Any]: ...
    def items(self) -> list[tuple[str, Any]]: ...
    def get(self, key: str, default: Any = ...) -> Any: ...
    def __array__(self, dtype: None = ..., copy: bool | None = ...) -> npt.NDArray[np.void]: ...
    def _repr_html_(self) -> str: ...

def transform(
    u: npt.ArrayLike,
    g: npt.ArrayLike,
    r: npt.ArrayLike,
    i: npt.ArrayLike,
    du: npt.ArrayLike | None = ...,
    dg: npt.ArrayLike | None = ...,
    dr: npt.ArrayLike | None = ...,
    di: npt.ArrayLike | None = ...,
    *,
    threads: int | None = ...,
) -> Result:
    """SDSS u', g', r', i' (mag) and optional uncertainties (mag) to UBVRcIc."""

def transform_texts(
    u: str,
    g: str,
    r: str,
    i: str,
    du: str | None = ...,
    dg: str | None = ...,
    dr: str | None = ...,
    di: str | None = ...,
) -> tuple[str, dict[str, str | None]]:
    """The window's Transform on eight field texts: (message, result texts)."""

class Summary:
    """What a run of quelmar-batch's engine did with a file's rows."""

    source: str
    destination: str
    rows: int
    completed: int
    rejected: int
    rejected_by: dict[str, int]
    tables_copied: tuple[str, ...]
    text: str

def transform_file(
    source: str | os.PathLike[str],
    destination: str | os.PathLike[str],
    *,
    format: str | None = ...,
    output_format: str | None = ...,
    u: str | None = ...,
    g: str | None = ...,
    r: str | None = ...,
    i: str | None = ...,
    du: str | None = ...,
    dg: str | None = ...,
    dr: str | None = ...,
    di: str | None = ...,
    threads: int | None = ...,
    progress: bool | Callable[[int, int, str], object] | None = ...,
    plot: str | os.PathLike[str] | None = ...,
    hess: str | os.PathLike[str] | None = ...,
) -> Summary:
    """quelmar-batch on one catalogue file, in this process: the same bytes."""

def format_texts(values: npt.ArrayLike) -> Any:
    """The window's "%.3f" texts of values stored as float32; "" for NaN:
    an array of str objects, or a str for a scalar."""

_Table = TypeVar("_Table")

def find_columns(
    table: Any,
    *,
    u: str | None = ...,
    g: str | None = ...,
    r: str | None = ...,
    i: str | None = ...,
    du: str | None = ...,
    dg: str | None = ...,
    dr: str | None = ...,
    di: str | None = ...,
) -> dict[str, str | None]:
    """The columns transform_table reads: u ... di to names (None: absent)."""

def transform_table(
    table: _Table,
    *,
    u: str | None = ...,
    g: str | None = ...,
    r: str | None = ...,
    i: str | None = ...,
    du: str | None = ...,
    dg: str | None = ...,
    dr: str | None = ...,
    di: str | None = ...,
    threads: int | None = ...,
) -> _Table:
    """The table with quelmar-batch's nineteen columns added."""

def transform_columns(
    columns: list[Any], shape: tuple[int, ...], threads: int | None = ..., index: Any = ...
) -> Result: ...
