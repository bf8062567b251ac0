"""Every documented call of quelmar and quelmar.dask, as a user writes it:
type-checked by mypy --strict against the package's hints (never run)."""

import os

import numpy as np
import numpy.typing as npt

import quelmar
import quelmar.dask


def the_package(path: str) -> None:
    result: quelmar.Result = quelmar.transform([16.5, 19.874], 15.2, 14.7, 14.5, du=0.05,
                                               dg=None, dr=np.float32(0.02), di=[0.03, 0.01],
                                               threads=2)
    v: npt.NDArray[np.float32] = result.V
    colour: npt.NDArray[np.float32] = result.BV
    print(v, colour, result.dRcIc, result.status, result.status_code, result.shape,
          result.completed, len(result), list(result), result.keys(), result.values(),
          result.items(), result.get("B-V"), "B-V" in result, result["B-V"], result[0],
          result[1:], result[result.completed], result == result, np.asarray(result),
          result.texts()["B-V"], result._repr_html_())
    frame = result.to_pandas(index=None)
    table = result.to_table()
    message, texts = quelmar.transform_texts("16.5", "15.2", "14.7", "14.5", du="0.05",
                                             dg="0.02", dr="", di=None)
    shown: str | None = texts["B-V"]
    print(message.upper(), shown, frame, table)
    print(quelmar.format_texts(result.V), quelmar.format_texts([1.5, np.nan]))
    columns: dict[str, str | None] = quelmar.find_columns(table, u="u", du="err_u")
    added = quelmar.transform_table({"u": [16.5], "g": [15.2], "r": [14.7], "i": [14.5]},
                                    u="u", g=None, threads=None)
    print(columns, added)

    def report(done: int, total: int, unit: str) -> None:
        print(done, total, unit)

    summary: quelmar.Summary = quelmar.transform_file(
        path, os.path.join("out", "stars.csv"), format="csv", output_format=None, u="psfMag_u",
        g=None, r=None, i=None, du=None, dg=None, dr=None, di=None, threads=4, progress=report)
    also = quelmar.transform_file(path, "stars.fits", progress=True)
    counts: dict[str, int] = summary.rejected_by
    print(summary.rows, summary.completed, summary.rejected, counts, summary.tables_copied,
          summary.text, summary.source, summary.destination, also)
    names: tuple[str, ...] = quelmar.RESULT_NAMES + quelmar.COLUMN_NAMES + quelmar.STATUS_MESSAGES
    print(names, quelmar.__version__)
    try:
        quelmar.transform_table({"u": [1.0]})
    except quelmar.CatalogueError as error:
        print(error)
    except quelmar.ColumnError as error:
        print(error)


def on_dask(ddf: object) -> None:
    lazy = quelmar.dask.transform(ddf, threads=2, u="psfMag_u", du="psfMagErr_u")
    print(lazy)
    summaries: list[quelmar.Summary] = quelmar.dask.transform_files(
        "survey-*.csv", "out", threads=1, block_size=134217728, progress=True, format="csv",
        output_format="fits", u="u", di=None)
    summaries += quelmar.dask.transform_files(["a.csv", "b.fits"], lambda path: path + ".out",
                                              block_size=None)
    summaries += quelmar.dask.transform_files("survey-*.csv", "out", block_size="auto",
                                              progress=lambda done, total, unit: None)
    work = quelmar.dask.transform_files(["a.csv"], "out", compute=False)
    print([summary.rows for summary in summaries], work, quelmar.dask.DEFAULT_BLOCK_SIZE)
