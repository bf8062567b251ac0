// quelmar._core: the compiled half of the Python package. It exposes the
// C++ core that the window and quelmar-batch run (the quantities table, the
// Transform over columns and over texts, the number text, the column rules)
// so that the Python layer writes no formula, rule or name of its own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/shared/hess_diagram.h"
#include "batch/shared/star_bins.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/column_detection.h"
#include "catalogue/cores.h"
#include "catalogue/decimal_commas.h"
#include "catalogue/magnitude_units.h"
#include "catalogue/output_columns.h"
#include "form/number_text.h"
#include "form/row_ranges.h"
#include "form/star_columns.h"
#include "form/star_transform.h"
#include "form/transform_texts.h"
#include "python/numpy_support.h"

namespace py = pybind11;

namespace {

using FloatColumn = py::array_t<float, py::array::c_style>;

std::vector<std::string> inputKeys() {
  std::vector<std::string> keys;
  for (const quelmar::InputQuantity& input : quelmar::kInputQuantities)
    keys.emplace_back(input.key);
  return keys;
}

std::vector<std::string> resultKeys() {
  std::vector<std::string> keys;
  for (const quelmar::ResultQuantity& result : quelmar::kResultQuantities) {
    keys.emplace_back(result.key);
  }
  return keys;
}

std::vector<std::string> resultColumns() {
  std::vector<std::string> names;
  for (const quelmar::ResultQuantity& result : quelmar::kResultQuantities) {
    names.emplace_back(result.columnName);
  }
  return names;
}

std::vector<std::string> statusMessages() {
  std::vector<std::string> messages;
  for (std::uint8_t code = 0; code <= quelmar::kBandCount; ++code) {
    messages.emplace_back(quelmar::statusMessage(code));
  }
  return messages;
}

// inputs: eight one-dimensional float32 columns of `rows` values, or None.
// Returns (results, status): float32 of shape (18, rows) and uint8 codes.
py::tuple transformColumns(const std::vector<std::optional<FloatColumn>>& inputs, std::size_t rows,
                           unsigned threads) {
  if (inputs.size() != quelmar::kInputFieldCount) {
    throw py::value_error("eight input columns are needed");
  }
  quelmar::StarColumns columns;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (!inputs[k]) continue;
    if (inputs[k]->ndim() != 1 || static_cast<std::size_t>(inputs[k]->shape(0)) != rows) {
      throw py::value_error("input column " + std::to_string(k) + " has the wrong length");
    }
    columns.inputs[k] = inputs[k]->data();
  }
  FloatColumn results(
      {static_cast<py::ssize_t>(quelmar::kResultFieldCount), static_cast<py::ssize_t>(rows)});
  py::array_t<std::uint8_t> status(static_cast<py::ssize_t>(rows));
  for (std::size_t k = 0; k < quelmar::kResultFieldCount; ++k) {
    columns.results[k] = results.mutable_data(static_cast<py::ssize_t>(k));
  }
  columns.status = status.mutable_data();

  const unsigned parts = quelmar::threadsWorthUsing(rows, threads);
  {
    py::gil_scoped_release unlocked;
    if (parts == 1) {
      quelmar::transformColumns(columns, 0, rows);
    } else {
      quelmar::RowCursor cursor(rows, (rows + parts - 1) / parts);
      std::vector<std::thread> workers;
      for (unsigned k = 0; k < parts; ++k) {
        workers.emplace_back([&columns, &cursor] {
          for (std::size_t from, to; cursor.next(from, to);) {
            quelmar::transformColumns(columns, from, to);
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
    }
  }
  return py::make_tuple(results, status);
}

// The window's Transform on eight texts: (message, eighteen texts or None).
py::tuple transformTexts(const std::vector<std::string>& texts) {
  if (texts.size() != quelmar::kInputFieldCount) throw py::value_error("eight texts are needed");
  quelmar::InputTexts inputs;
  std::copy(texts.begin(), texts.end(), inputs.begin());
  const quelmar::TransformOutcome outcome = quelmar::transformTexts(inputs);
  if (!outcome.completed()) return py::make_tuple(outcome.message, py::none());
  std::vector<std::string> results;
  for (const quelmar::NumberText& text : outcome.results) results.emplace_back(text.view());
  return py::make_tuple(outcome.message, results);
}

// One cell of a text column as the window would hold it: a text is read as
// a field is (the first 255 characters, the "%f" syntax); None is no number;
// a number already held is stored as a single.
float cellValue(const py::handle& cell) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  if (cell.is_none()) return kNaN;
  if (PyBool_Check(cell.ptr())) {
    throw py::type_error("a cell of type bool is not a magnitude (True and False are no numbers)");
  }
  if (py::isinstance<py::str>(cell)) {
    const std::string text = cell.cast<std::string>();
    return quelmar::parseNumberText(quelmar::clipToWorkingBuffer(text)).value_or(kNaN);
  }
  if (py::isinstance<py::bytes>(cell)) {
    const std::string text = cell.cast<std::string>();
    return quelmar::parseNumberText(quelmar::clipToWorkingBuffer(text)).value_or(kNaN);
  }
  if (py::isinstance<py::float_>(cell) || py::isinstance<py::int_>(cell) ||
      py::hasattr(cell, "__float__")) {
    // Held as the window holds a number: 1e39 as +inf, not a cast's
    // undefined value.
    return quelmar::storedSingle(cell.cast<double>()).value_or(kNaN);
  }
  throw py::type_error("a cell of type " +
                       std::string(py::str(py::type::handle_of(cell).attr("__name__"))) +
                       " is neither text nor a number");
}

FloatColumn parseTexts(const py::sequence& cells) {
  const auto rows = static_cast<py::ssize_t>(py::len(cells));
  FloatColumn values(rows);
  float* out = values.mutable_data();
  for (py::ssize_t row = 0; row < rows; ++row) out[row] = cellValue(cells[row]);
  return values;
}

// The window's texts of values: "%.3f" of each single-precision value, an
// empty text for NaN (not available, or a rejected star).
py::array formatTexts(const FloatColumn& values) {
  const auto count = values.size();
  py::array texts(py::dtype("O"), std::vector<py::ssize_t>{count});
  auto** out = static_cast<PyObject**>(texts.mutable_data());
  const float* in = values.data();
  for (py::ssize_t k = 0; k < count; ++k) {
    py::str text = std::isnan(in[k])
                       ? py::str("")
                       : py::str(std::string(quelmar::formatThreeDecimals(in[k]).view()));
    Py_XDECREF(out[k]);
    out[k] = text.release().ptr();
  }
  return texts;
}

// The names quelmar-batch gives the nineteen added columns of a table;
// ignoringCase: as in FITS, whose column names match in any case.
std::vector<std::string> addedColumns(const std::vector<std::string>& header, bool ignoringCase) {
  const auto names = quelmar::catalogue::addedColumnNames(
      header, ignoringCase ? quelmar::catalogue::NameMatch::IgnoringCase
                           : quelmar::catalogue::NameMatch::Exact);
  return {names.begin(), names.end()};
}

// quelmar-batch's column rules over a header; -1 for an uncertainty the
// table does not have.
std::vector<int> detectColumns(const std::vector<std::string>& header,
                               const std::vector<std::optional<std::string>>& overrides) {
  if (overrides.size() != quelmar::catalogue::kRoleCount) {
    throw py::value_error("eight overrides are needed");
  }
  quelmar::catalogue::ColumnOverrides chosen;
  std::copy(overrides.begin(), overrides.end(), chosen.begin());
  const quelmar::catalogue::ColumnChoice choice =
      quelmar::catalogue::detectColumns(header, chosen, quelmar::catalogue::OptionStyle::Python);
  return {choice.begin(), choice.end()};
}

}  // namespace

py::dict axisDict(const quelmar::batch::HessAxis& axis) {
  py::dict named;
  named["name"] = axis.name;
  named["first"] = axis.first;
  named["width"] = axis.width;
  named["bins"] = axis.bins;
  return named;
}

// The panels of a picture of the completed stars (codes 0) of three
// float32 columns of rows values, as quelmar-batch --plot draws them: each
// panel's axes (thousandths of a magnitude), its counts as uint64 of shape
// (y bins, x bins), rows in increasing y, and the stars inside and outside.
py::dict hessPanels(const FloatColumn& bv, const FloatColumn& v, const FloatColumn& ub,
                    const py::array_t<std::uint8_t, py::array::c_style>& codes) {
  const auto rows = static_cast<std::size_t>(codes.size());
  for (const FloatColumn* column : {&bv, &v, &ub}) {
    if (column->ndim() != 1 || static_cast<std::size_t>(column->shape(0)) != rows) {
      throw py::value_error("B-V, V, U-B and the status codes need the same length");
    }
  }
  quelmar::batch::HessDiagram diagram;
  {
    py::gil_scoped_release unlocked;
    quelmar::batch::StarCounts<std::uint64_t> counts;
    const float *b = bv.data(), *m = v.data(), *c = ub.data();
    const std::uint8_t* code = codes.data();
    for (std::size_t k = 0; k < rows; ++k) {
      if (code[k] != 0) continue;
      counts.add(quelmar::batch::thousandthsShown(b[k]), quelmar::batch::thousandthsShown(m[k]),
                 quelmar::batch::thousandthsShown(c[k]));
    }
    diagram = quelmar::batch::hessDiagram(counts);
  }
  py::list panels;
  for (const quelmar::batch::HessPanel* panel : {&diagram.magnitude, &diagram.colours}) {
    py::dict named;
    named["x"] = axisDict(panel->x);
    named["y"] = axisDict(panel->y);
    py::array_t<std::uint64_t> counts({panel->y.bins, panel->x.bins});
    std::copy(panel->counts.begin(), panel->counts.end(), counts.mutable_data());
    named["counts"] = counts;
    named["inside"] = panel->inside;
    named["outside"] = panel->outside;
    named["most"] = panel->most;
    panels.append(named);
  }
  py::dict named;
  named["stars"] = diagram.stars;
  named["scale_top"] = quelmar::batch::scaleTop(diagram);
  named["panels"] = panels;
  return named;
}

PYBIND11_MODULE(_core, module) {
  quelmar::python::requireSupportedNumpy("quelmar._core");
  module.doc() = "The compiled core of quelmar (use the functions of the quelmar package).";
  py::register_exception<quelmar::catalogue::CatalogueError>(module, "CatalogueError",
                                                             PyExc_ValueError);

  module.attr("version") = std::string(QUELMAR_VERSION);
  module.def("cores_available", &quelmar::catalogue::coresAvailable,
             "The cores this process may run on (affinity, cgroup quota): quelmar-batch's "
             "every core.");
  module.attr("input_keys") = inputKeys();
  module.attr("result_keys") = resultKeys();
  module.attr("result_columns") = resultColumns();
  module.attr("status_column") = std::string(quelmar::catalogue::kStatusColumnName);
  module.attr("status_messages") = statusMessages();
  module.attr("result_unit") = std::string(quelmar::kResultUnit);
  module.attr("rows_per_thread_at_least") = quelmar::kRowsPerThreadAtLeast;
  module.attr("result_display_format") = std::string(quelmar::kResultDisplayFormat);

  module.def("transform_columns", &transformColumns, py::arg("inputs"), py::arg("rows"),
             py::arg("threads"),
             "Transforms eight float32 columns (or None); returns (results[18, rows], status).");
  module.def("hess_panels", &hessPanels, py::arg("bv"), py::arg("v"), py::arg("ub"),
             py::arg("codes"),
             "The two panels quelmar-batch --plot draws of the completed stars (codes 0): "
             "axes in thousandths of a magnitude, counts as uint64 (y bins, x bins).");
  module.def("transform_texts", &transformTexts, py::arg("texts"),
             "The window's Transform on eight texts: (message, eighteen texts or None).");
  module.def("parse_texts", &parseTexts, py::arg("cells"),
             "A text column read as the window reads a field: float32, NaN for no number.");
  module.def("detect_columns", &detectColumns, py::arg("header"), py::arg("overrides"),
             "quelmar-batch's choice of columns for the eight inputs (-1: absent).");
  module.def("added_columns", &addedColumns, py::arg("header"), py::arg("ignoring_case") = false,
             "The names of the nineteen added columns, suffixed where the header has them "
             "(ignoring_case: in any case, as FITS names match).");
  module.def("format_texts", &formatTexts, py::arg("values"),
             "The window's texts of float32 values (\"%.3f\"; \"\" for NaN), as objects.");
  module.def("not_in_magnitudes", &quelmar::catalogue::notInMagnitudes, py::arg("column"),
             py::arg("role"), py::arg("unit"),
             "The refusal of a column (role: its input's index) whose unit is no magnitude.");
  module.def("is_decimal_comma_number", &quelmar::catalogue::isDecimalCommaNumber, py::arg("text"),
             "Whether text is a number written with a decimal comma (\"16,5\").");
  module.def(
      "decimal_comma_note",
      [](const std::string& column, const std::string& cell) {
        return quelmar::catalogue::decimalCommaNote(column, cell,
                                                    quelmar::catalogue::OptionStyle::Python);
      },
      py::arg("column"), py::arg("cell"),
      "Why a column of numbers with decimal commas gives no star, as quelmar-batch says it.");
  module.def(
      "format_three_decimals",
      [](float value) { return std::string(quelmar::formatThreeDecimals(value).view()); },
      py::arg("value"), "The window's text of a value: \"%.3f\" of the single-precision value.");
}
