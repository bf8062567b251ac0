// quelmar._engine: quelmar-batch's engine in the Python process, for
// quelmar.transform_file and quelmar.dask.transform_files. A module of its
// own beside quelmar._core, so that the core (arrays, tables) needs nothing
// of quelmar-batch's file formats (zlib, expat, cfitsio).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_error.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "form/field_table.h"

namespace py = pybind11;

namespace {

// quelmar._engine.BatchError (a ValueError), made when the module loads.
PyObject* batchErrorType = nullptr;

std::optional<quelmar::batch::TableFormat> formatNamed(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // quelmar-batch's own names and their errors.
  return quelmar::batch::parseOptions({"--format", *name, "-"}).format;
}

// Runs quelmar-batch on source into destination (both paths; the output
// appears only when complete, written first to temporaryPath when given).
// Returns the summary as a dict. Raises quelmar._engine.BatchError (a
// ValueError) with quelmar-batch's message, MemoryError when memory runs out.
py::dict transformFile(const std::string& source, const std::string& destination,
                       const std::optional<std::string>& format,
                       const std::optional<std::string>& outputFormat,
                       const std::vector<std::optional<std::string>>& overrides, unsigned threads,
                       const std::string& temporaryPath) {
  quelmar::batch::BatchOptions options;
  quelmar::batch::RowCounts counts;
  try {
    if (destination.empty()) throw quelmar::batch::BatchError("the destination is an empty name");
    options.input = source;
    options.output = destination;
    options.format = formatNamed(format);
    if (outputFormat) {
      options.outputFormat = quelmar::batch::parseOptions({"--format", *outputFormat, "-"}).format;
    }
    if (overrides.size() != options.overrides.size()) {
      throw quelmar::batch::BatchError("eight column names (or None) are needed");
    }
    for (std::size_t k = 0; k < overrides.size(); ++k) options.overrides[k] = overrides[k];
    options.threads = threads;
    options.progress = false;
    options.watchSignals = false;  // Python's handlers stay
    options.temporaryPath = temporaryPath;
    options.optionStyle = quelmar::batch::OptionStyle::Python;  // u="NAME", not --u NAME
    py::gil_scoped_release unlocked;
    counts = quelmar::batch::runBatch(options);
  } catch (const quelmar::batch::BatchError& error) {
    PyErr_SetString(batchErrorType, error.what());
    throw py::error_already_set();
  } catch (const std::bad_alloc&) {
    throw std::bad_alloc();  // pybind11 raises MemoryError
  }
  py::dict rejectedBy;
  for (std::size_t band = 0; band < counts.rejectedMagnitude.size(); ++band) {
    if (counts.rejectedMagnitude[band] > 0) {
      rejectedBy[py::str(quelmar::kMagnitudeErrorMessages[band])] = counts.rejectedMagnitude[band];
    }
  }
  if (counts.wrongFieldCount > 0) rejectedBy["Wrong number of fields"] = counts.wrongFieldCount;
  py::dict summary;
  summary["rows"] = counts.rows;
  summary["completed"] = counts.completed;
  summary["rejected"] = counts.rejected();
  summary["rejected_by"] = rejectedBy;
  summary["tables_copied"] = counts.tablesCopied;
  summary["text"] = counts.summary();
  return summary;
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "quelmar-batch's engine in the Python process (use quelmar.transform_file).";
  batchErrorType = PyErr_NewException("quelmar._engine.BatchError", PyExc_ValueError, nullptr);
  module.attr("BatchError") = py::handle(batchErrorType);
  module.def("transform_file", &transformFile, py::arg("source"), py::arg("destination"),
             py::arg("format"), py::arg("output_format"), py::arg("overrides"), py::arg("threads"),
             py::arg("temporary_path"),
             "quelmar-batch on one file; returns its summary as a dict.");
}
