import os
from typing import Any, Callable, Literal, Sequence, overload

from . import Summary

__all__ = ["transform", "transform_files", "DEFAULT_BLOCK_SIZE"]

DEFAULT_BLOCK_SIZE: int

_Path = str | os.PathLike[str]

def transform(
    ddf: Any,
    *,
    threads: int = ...,
    u: str | None = ...,
    g: str | None = ...,
    r: str | None = ...,
    i: str | None = ...,
    du: str | None = ...,
    dg: str | None = ...,
    dr: str | None = ...,
    di: str | None = ...,
) -> Any:
    """A lazy Dask DataFrame: ddf with quelmar-batch's nineteen columns."""

@overload
def transform_files(
    sources: _Path | Sequence[_Path],
    destination: _Path | Callable[[str], _Path],
    *,
    compute: Literal[True] = ...,
    threads: int = ...,
    block_size: int | Literal["auto"] | None = ...,
    progress: bool | Callable[[int, int, str], object] | None = ...,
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
) -> list[Summary]:
    """quelmar-batch over whole catalogue files, a Dask task a file (or a
    block of a large one): their summaries."""

@overload
def transform_files(
    sources: _Path | Sequence[_Path],
    destination: _Path | Callable[[str], _Path],
    *,
    compute: Literal[False],
    threads: int = ...,
    block_size: int | Literal["auto"] | None = ...,
    progress: None | Literal[False] = ...,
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
) -> list[Any]:
    """The Dask delayed objects, one a file, each computing its Summary."""
