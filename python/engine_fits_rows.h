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

namespace quelmar::python {

namespace py = pybind11;

// (rows, whether the first binary table of source can go in row ranges,
// its plan for the row tasks: (rows, in ranges, first row's offset, input
// and output row widths, cells, columns, file size, file changed)).
py::tuple fitsTableRows(const std::string& source,
                        const std::vector<std::optional<std::string>>& overrides);

// Rows [firstRow, firstRow + rowCount) of source, laid out as plan (of
// fitsTableRows on the same file) says, into the file part: their output
// rows alone. Returns their summary (summaryOf).
py::dict transformFitsRows(const std::string& source, const py::tuple& plan,
                           const std::string& part, long firstRow, long rowCount,
                           const std::vector<std::optional<std::string>>& overrides,
                           unsigned threads);

// Writes destination (a new file) from source with the rows of parts, in
// order; shownName names the output in messages.
void joinFitsRows(const std::string& source, const std::string& destination,
                  const std::string& shownName, const std::vector<std::string>& parts,
                  const std::vector<std::optional<std::string>>& overrides);

}  // namespace quelmar::python
