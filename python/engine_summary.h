// A run's row counts as Python sees them: the summary dict of
// transform_file and of every block or row task, and the sum of several.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "batch/shared/row_counts.h"

namespace quelmar::python {

namespace py = pybind11;

// The summary of counts: "rows", "completed", "rejected", "rejected_by"
// (the reason's text to its rows, reasons with rows only), "tables_copied",
// "text" (quelmar-batch's summary line, naming Python's keywords) and
// "counts" (a RowCounts record of the counts that add up across blocks:
// rows, completed, rejected_magnitude, wrong_field_count, decimal_commas).
py::dict summaryOf(const batch::RowCounts& counts);

// The summary of several blocks' "counts" (each a summary's), added up.
py::dict summaryOfCounts(const std::vector<batch::RowCounts>& blockCounts);

// RowCounts bound with named read-only attributes (decimal_commas: each
// band's (column, cell) as bytes) and pickled (Dask ships the summaries
// between processes); a pickle of another shape raises RuntimeError.
void bindCountRecords(py::module_& module);

}  // namespace quelmar::python
