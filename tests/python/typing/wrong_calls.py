"""Calls the hints refuse: each line marked "wrong" must be a mypy error."""

import quelmar
import quelmar.dask

quelmar.transform_file("in.csv", "out.csv", threads="4")  # wrong
quelmar.dask.transform_files("in.csv", "out", block_size=1.5)  # wrong
quelmar.dask.transform_files("in.csv", "out", compute=False).rows  # wrong
quelmar.transform([16.5], [15.2], [14.7], [14.5]).texts(True)  # wrong
