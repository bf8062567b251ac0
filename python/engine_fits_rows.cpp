#include "python/engine_fits_rows.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>

#include "batch/fits/fits_table.h"
#include "python/engine_errors.h"
#include "python/engine_options.h"
#include "python/engine_summary.h"

namespace quelmar::python {

namespace {

// A FITS table's plan (fitsTableRows) as a tuple that the row tasks
// receive: (rows, in ranges, first row's offset, input and output row
// widths, cells, columns, file size, file changed), and back.
py::tuple fitsPlanTuple(const batch::fits::FitsTableRows& table) {
  py::list cells;
  for (const batch::fits::CellLayout& cell : table.cells) {
    cells.append(
        py::make_tuple(static_cast<int>(cell.kind), cell.offset,
                       cell.null ? py::object(py::int_(*cell.null)) : py::object(py::none()),
                       cell.scale, cell.zero, cell.unitsPerMag));
  }
  const std::vector<int> columns(table.columns.begin(), table.columns.end());
  return py::make_tuple(table.rows, table.inRanges, table.inputStart, table.inWidth, table.outWidth,
                        cells, columns, table.fileSize, table.fileChanged);
}
batch::fits::FitsTableRows fitsPlanOf(const py::tuple& tuple) {
  batch::fits::FitsTableRows table;
  table.rows = tuple[0].cast<long>();
  table.inRanges = tuple[1].cast<bool>();
  table.inputStart = tuple[2].cast<long long>();
  table.inWidth = tuple[3].cast<long>();
  table.outWidth = tuple[4].cast<long>();
  const auto cells = tuple[5].cast<py::list>();
  for (std::size_t k = 0; k < table.cells.size() && k < cells.size(); ++k) {
    const auto cell = cells[k].cast<py::tuple>();
    batch::fits::CellLayout& layout = table.cells[k];
    layout.kind = static_cast<batch::fits::CellLayout::Kind>(cell[0].cast<int>());
    layout.offset = cell[1].cast<std::size_t>();
    if (!cell[2].is_none()) layout.null = cell[2].cast<std::int64_t>();
    layout.scale = cell[3].cast<double>();
    layout.zero = cell[4].cast<double>();
    layout.unitsPerMag = cell[5].cast<double>();
  }
  const auto columns = tuple[6].cast<std::vector<int>>();
  for (std::size_t k = 0; k < table.columns.size() && k < columns.size(); ++k) {
    table.columns[k] = columns[k];
  }
  table.fileSize = tuple[7].cast<long long>();
  table.fileChanged = tuple[8].cast<long long>();
  return table;
}

}  // namespace

py::tuple fitsTableRows(const std::string& source,
                        const std::vector<std::optional<std::string>>& overrides) {
  const batch::fits::FitsTableRows table = withEngineErrors(
      [&] { return batch::fits::fitsTableRows(source, fitsRowOptions(overrides, 1)); });
  return py::make_tuple(table.rows, table.inRanges, fitsPlanTuple(table));
}

py::dict transformFitsRows(const std::string& source, const py::tuple& plan,
                           const std::string& part, long firstRow, long rowCount,
                           const std::vector<std::optional<std::string>>& overrides,
                           unsigned threads) {
  const batch::fits::FitsTableRows table = fitsPlanOf(plan);
  return summaryOf(withEngineErrors([&] {
    return batch::fits::transformFitsRows(source, table, part, firstRow, rowCount,
                                          fitsRowOptions(overrides, threads));
  }));
}

void joinFitsRows(const std::string& source, const std::string& destination,
                  const std::string& shownName, const std::vector<std::string>& parts,
                  const std::vector<std::optional<std::string>>& overrides) {
  withEngineErrors([&] {
    batch::fits::FitsRunOptions options = fitsRowOptions(overrides, 1);
    options.rowParts = parts;
    options.outputName = shownName;
    return batch::fits::runFitsTable(source, destination, options);
  });
}

}  // namespace quelmar::python
