// A FITS table in row ranges, for tasks that transform one each
// (quelmar.dask.transform_files): the table's plan made once, each range's
// rows transformed into a part of their own, and the parts joined into the
// output. Rows count from 0. The engine's failures are raised as
// withEngineErrors raises them.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/fits/fits_table.h"

namespace quelmar::python {

namespace py = pybind11;

// The records the row tasks receive, bound with named read-only attributes
// and pickled (Dask ships them between processes): FitsTablePlan (rows,
// in_ranges, input_start, in_width, out_width, cells, columns, file_size,
// file_changed) and FitsCell (kind, offset, null or None, scale, zero,
// units_per_mag). A pickle of another shape raises RuntimeError.
void bindFitsRowRecords(py::module_& module);

// The plan of source's first binary table for the row tasks: its rows,
// whether it can go in row ranges, where its rows and cells lie.
batch::fits::FitsTableRows fitsTableRows(const std::string& source,
                                         const std::vector<std::optional<std::string>>& overrides);

// Rows [firstRow, firstRow + rowCount) of source, laid out as plan (of
// fitsTableRows on the same file) says, into the file part: their output
// rows alone. Returns their summary (summaryOf).
py::dict transformFitsRows(const std::string& source, const batch::fits::FitsTableRows& plan,
                           const std::string& part, long firstRow, long rowCount,
                           const std::vector<std::optional<std::string>>& overrides,
                           unsigned threads);

// Writes destination (a new file) from source with the rows of parts, in
// order; shownName names the output in messages.
void joinFitsRows(const std::string& source, const std::string& destination,
                  const std::string& shownName, const std::vector<std::string>& parts,
                  const std::vector<std::optional<std::string>>& overrides);

}  // namespace quelmar::python
