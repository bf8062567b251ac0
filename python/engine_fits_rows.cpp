/*
 * Splits the transformation of a FITS table into steps that separate Python processes can run. A
 * plan is made from the source first, each row range is then transformed into a part file under
 * that plan, and a last run over the source is given the parts and writes the destination. Between
 * processes the plan travels as a pickled tuple whose items are written and read by position, so
 * the function that builds a state and the one that reads it have to change together. Engine calls
 * go through withEngineErrors, and Python results are built from what it returns.
 */
#include "python/engine_fits_rows.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "batch/fits/fits_table.h"
#include "python/engine_errors.h"
#include "python/engine_options.h"
#include "python/engine_summary.h"

namespace quelmar::python {

namespace {

// A record's pickled state: a tuple of count items, checked.
py::tuple stateOf(const py::tuple& state, std::size_t count, const char* record) {
  // The size is tested before an item is read, so a tuple of another shape fails with the record's
  // name. An item of the wrong type is caught later, by its own cast.
  if (state.size() != count) throw std::runtime_error(std::string("not a pickled ") + record);
  return state;
}

using batch::fits::CellLayout;
using batch::fits::FitsTableRows;

// A cell's pickled state: (kind, offset, null or None, scale, zero, units
// per mag), and back.
py::tuple cellState(const CellLayout& cell) {
  // None and 0 stay distinct here: a cell whose null value is 0 comes back with a null of 0, not
  // without one.
  return py::make_tuple(static_cast<int>(cell.kind), cell.offset,
                        cell.null ? py::object(py::int_(*cell.null)) : py::object(py::none()),
                        cell.scale, cell.zero, cell.unitsPerMag);
}
CellLayout cellOf(const py::tuple& pickled) {
  const py::tuple state = stateOf(pickled, 6, "FitsCell");
  CellLayout cell;
  const int kind = state[0].cast<int>();
  // Checked before the conversion to the enum, which accepts any number. Double is the upper
  // bound, so a kind numbered above it is refused until this test is changed too.
  if (kind < 0 || kind > static_cast<int>(CellLayout::Kind::Double)) {
    throw std::runtime_error("not a pickled FitsCell: no cell kind " + std::to_string(kind));
  }
  cell.kind = static_cast<CellLayout::Kind>(kind);
  cell.offset = state[1].cast<std::size_t>();
  // None leaves null as a new CellLayout has it.
  if (!state[2].is_none()) cell.null = state[2].cast<std::int64_t>();
  cell.scale = state[3].cast<double>();
  cell.zero = state[4].cast<double>();
  cell.unitsPerMag = state[5].cast<double>();
  return cell;
}

// A table's plan's pickled state: (rows, in ranges, first row's offset,
// input and output row widths, cells, columns, file size, file changed),
// and back.
py::tuple planState(const FitsTableRows& table) {
  py::list cells;
  for (const CellLayout& cell : table.cells) cells.append(cellState(cell));
  // Copied into a vector because pybind11/stl.h turns that into a plain Python list of ints, which
  // pickles without a binding of its own.
  const std::vector<int> columns(table.columns.begin(), table.columns.end());
  return py::make_tuple(table.rows, table.inRanges, table.inputStart, table.inWidth, table.outWidth,
                        cells, columns, table.fileSize, table.fileChanged);
}
FitsTableRows planOf(const py::tuple& pickled) {
  const py::tuple state = stateOf(pickled, 9, "FitsTablePlan");
  FitsTableRows table;
  table.rows = state[0].cast<long>();
  table.inRanges = state[1].cast<bool>();
  table.inputStart = state[2].cast<long long>();
  table.inWidth = state[3].cast<long>();
  table.outWidth = state[4].cast<long>();
  const auto cells = state[5].cast<py::list>();
  // Bounded by both sizes, so neither side is indexed past its end; cells the list does not reach
  // keep their defaults.
  for (std::size_t k = 0; k < table.cells.size() && k < cells.size(); ++k) {
    table.cells[k] = cellOf(cells[k].cast<py::tuple>());
  }
  const auto columns = state[6].cast<std::vector<int>>();
  for (std::size_t k = 0; k < table.columns.size() && k < columns.size(); ++k) {
    table.columns[k] = columns[k];
  }
  table.fileSize = state[7].cast<long long>();
  table.fileChanged = state[8].cast<long long>();
  return table;
}

}  // namespace

batch::fits::FitsTableRows fitsTableRows(const std::string& source,
                                         const std::vector<std::optional<std::string>>& overrides) {
  // fitsRowOptions is called inside the lambda, so a wrong number of column names is raised
  // through withEngineErrors like the engine's own failures.
  return withEngineErrors(
      [&] { return batch::fits::fitsTableRows(source, fitsRowOptions(overrides, 1)); });
}

py::dict transformFitsRows(const std::string& source, const batch::fits::FitsTableRows& plan,
                           const std::string& part, long firstRow, long rowCount,
                           const std::vector<std::optional<std::string>>& overrides,
                           unsigned threads) {
  // The lambda handles C++ values alone; the summary dict is made afterwards, from the counts that
  // withEngineErrors passes back.
  return summaryOf(withEngineErrors([&] {
    return batch::fits::transformFitsRows(source, plan, part, firstRow, rowCount,
                                          fitsRowOptions(overrides, threads));
  }));
}

void joinFitsRows(const std::string& source, const std::string& destination,
                  const std::string& shownName, const std::vector<std::string>& parts,
                  const std::vector<std::optional<std::string>>& overrides) {
  withEngineErrors([&] {
    batch::fits::FitsRunOptions options = fitsRowOptions(overrides, 1);
    // The parts are passed on in the order received, so the caller has to list them by ascending
    // row range.
    options.rowParts = parts;
    options.outputName = shownName;
    return batch::fits::runFitsTable(source, destination, options);
  });
}

void bindFitsRowRecords(py::module_& module) {
  // Neither record gets a Python constructor: Python obtains a plan from the engine or from a
  // pickle. FitsCell has to be registered for the plan's cells attribute to convert.
  py::class_<CellLayout>(module, "FitsCell", "Where a role's cell lies in a FITS table's row.")
      .def_property_readonly("kind",
                             [](const CellLayout& cell) { return static_cast<int>(cell.kind); })
      .def_readonly("offset", &CellLayout::offset)
      .def_readonly("null", &CellLayout::null)
      .def_readonly("scale", &CellLayout::scale)
      .def_readonly("zero", &CellLayout::zero)
      .def_readonly("units_per_mag", &CellLayout::unitsPerMag)
      .def(py::pickle(&cellState, &cellOf));
  py::class_<FitsTableRows>(module, "FitsTablePlan",
                            "A FITS table's plan, made once for every row range's task.")
      .def_readonly("rows", &FitsTableRows::rows)
      .def_readonly("in_ranges", &FitsTableRows::inRanges)
      .def_readonly("input_start", &FitsTableRows::inputStart)
      .def_readonly("in_width", &FitsTableRows::inWidth)
      .def_readonly("out_width", &FitsTableRows::outWidth)
      .def_property_readonly("cells",
                             [](const FitsTableRows& table) {
                               // Each read builds a new list, so changing that list in Python
                               // leaves the plan as it was.
                               return std::vector<CellLayout>(table.cells.begin(),
                                                              table.cells.end());
                             })
      .def_property_readonly("columns",
                             [](const FitsTableRows& table) {
                               return std::vector<int>(table.columns.begin(), table.columns.end());
                             })
      .def_readonly("file_size", &FitsTableRows::fileSize)
      .def_readonly("file_changed", &FitsTableRows::fileChanged)
      .def(py::pickle(&planState, &planOf));
}

}  // namespace quelmar::python
