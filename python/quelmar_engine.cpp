// quelmar._engine: quelmar-batch's engine in the Python process, for
// quelmar.transform_file and quelmar.dask.transform_files. A module of its
// own beside quelmar._core, so that the core (arrays, tables) needs nothing
// of quelmar-batch's file formats (zlib, expat, cfitsio). This file is the
// module's table; the calls live by job in engine_files (whole files and
// the command line), engine_text_blocks (a text table in blocks),
// engine_fits_rows (a FITS table in row ranges) and engine_summary.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/engine_errors.h"
#include "python/engine_files.h"
#include "python/engine_fits_rows.h"
#include "python/engine_summary.h"
#include "python/engine_text_blocks.h"
#include "python/numpy_support.h"

namespace py = pybind11;
using namespace quelmar::python;

PYBIND11_MODULE(_engine, module) {
  quelmar::python::requireSupportedNumpy("quelmar._engine");
  module.doc() = "quelmar-batch's engine in the Python process (use quelmar.transform_file).";
  py::object catalogueError = py::module_::import("quelmar._core").attr("CatalogueError");
  catalogueErrorType = catalogueError.release().ptr();  // kept for the module's life
  module.attr("CatalogueError") = py::handle(catalogueErrorType);
  // The records the calls take and give, by name.
  bindCountRecords(module);
  bindTextBlockRecords(module);
  bindFitsRowRecords(module);
  module.def("transform_file", &transformFile, py::arg("source"), py::arg("destination"),
             py::arg("format"), py::arg("output_format"), py::arg("overrides"), py::arg("threads"),
             py::arg("temporary_path"), py::arg("progress") = py::none(), py::arg("plot") = "",
             py::arg("hess") = "",
             "quelmar-batch on one file (with --plot and --hess when not empty); returns its "
             "summary as a dict.");
  module.def("check_command_line", &checkCommandLine, py::arg("arguments"),
             "quelmar-batch's arguments checked: (status, text) for --help, --version and "
             "errors, None for a run.");
  module.def("run_command_line", &runCommandLine, py::arg("arguments"),
             py::arg("progress") = py::none(),
             "quelmar-batch's run of the arguments: (status, summary or message); "
             "progress(done, total, unit) as transform_file's.");
  module.def("scan_text_block", &scanTextBlock, py::arg("source"), py::arg("start"),
             py::arg("stop"), py::arg("format"),
             "What bytes [start, stop) of a plain text table do to the quoting after them.");
  module.def("compose_text_blocks", &composeTextBlocks, py::arg("source"), py::arg("ranges"),
             py::arg("scans"), py::arg("format"), py::arg("output_format"), py::arg("overrides"),
             py::arg("destination"),
             "(the file's head, its blocks with their quoting chained from its start; no blocks "
             "to keep it whole).");
  module.def("transform_text_block", &transformTextBlock, py::arg("source"), py::arg("head"),
             py::arg("block"), py::arg("destination"), py::arg("format"), py::arg("output_format"),
             py::arg("overrides"),
             "(summary, output bytes) of one block of a text table, kept in memory.");
  module.def("probe_text_head", &probeTextHead, py::arg("source"), py::arg("format"),
             py::arg("output_format"), py::arg("overrides"), py::arg("destination"),
             "(the file's head for the block tasks, whether its first rows have line breaks "
             "inside quotes).");
  module.def("transform_text_block_ahead", &transformTextBlockAhead, py::arg("source"),
             py::arg("head"), py::arg("start"), py::arg("stop"), py::arg("destination"),
             py::arg("format"), py::arg("output_format"), py::arg("overrides"),
             "(summary with its scan, output bytes or None) of a block read before the quoting "
             "at its start is known.");
  module.def("fits_table_rows", &fitsTableRows, py::arg("source"), py::arg("overrides"),
             "The plan of the first binary table: its rows, whether it can go in row ranges.");
  module.def("transform_fits_rows", &transformFitsRows, py::arg("source"), py::arg("plan"),
             py::arg("part"), py::arg("first_row"), py::arg("row_count"), py::arg("overrides"),
             py::arg("threads"), "Rows of a FITS table into a part: their output rows alone.");
  module.def("join_fits_rows", &joinFitsRows, py::arg("source"), py::arg("destination"),
             py::arg("shown_name"), py::arg("parts"), py::arg("overrides"),
             "The FITS file of source with the rows of parts, in order.");
  module.def("run_plan", &runPlan, py::arg("source"), py::arg("destination"), py::arg("format"),
             py::arg("output_format"),
             "How quelmar-batch runs source into destination: formats and compression.");
  module.def("output_place", &outputPlace, py::arg("destination"),
             "(the file an output replaces, links followed; its mode), as quelmar-batch's -o.");
  module.def("write_at", &writeAt, py::arg("target"), py::arg("data"), py::arg("at"),
             "Bytes written into the file target from offset at on.");
  module.def("summary_of_counts", &summaryOfCounts, py::arg("counts"),
             "The summary of several summaries' counts, added up.");
}
