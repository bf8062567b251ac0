// The engine's calls on whole files: quelmar-batch's run of one file
// (transform_file), its command line in this process (python -m
// quelmar.batch, quelmar-samp), how it would run a pair of files, where it
// puts an output, and a block's bytes written into a shared output.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace quelmar::python {

namespace py = pybind11;

// Runs quelmar-batch on source into destination (both paths; the output
// appears only when complete, written first to temporaryPath when given;
// with plot and hess as --plot and --hess when not empty), calling
// onProgress(done, total, unit) as it goes when it is not None. Returns the
// summary as a dict (summaryOf). Interruptible (KeyboardInterrupt, nothing
// written); the engine's failures raised as withEngineErrors raises them.
py::dict transformFile(const std::string& source, const std::string& destination,
                       const std::optional<std::string>& format,
                       const std::optional<std::string>& outputFormat,
                       const std::vector<std::optional<std::string>>& overrides, unsigned threads,
                       const std::string& temporaryPath, const py::object& onProgress,
                       const std::string& plot, const std::string& hess);

// quelmar-batch's command line in this process (python -m quelmar.batch):
// (0, --help's or --version's text) or (2, the message) for arguments
// that are not a run; None for a run, which run_command_line does.
py::object checkCommandLine(const std::vector<std::string>& arguments);

// The run of a command line: (0, the summary) or (1, quelmar-batch's
// message), interruptible as transform_file is (KeyboardInterrupt). With
// onProgress, it is called as transform_file calls its progress, and an
// exception it raises stops the run (nothing written) and is raised: a
// thread other than the main one stops a run this way.
py::tuple runCommandLine(const std::vector<std::string>& arguments, const py::object& onProgress);

// Where an output named destination is put, as quelmar-batch's -o puts it
// (outputPlaceOf): (the file itself, links followed; the mode it gets).
// PermissionError when the file exists and this process may not write it.
py::tuple outputPlace(const std::string& destination);

// How quelmar-batch would run source into destination: its formats by
// their --format names, whether both are delimited text, and whether the
// input is gzip-compressed (by its first bytes) and the output (by its
// name). Raises CatalogueError for a pair the tool does not write.
py::dict runPlan(const std::string& source, const std::string& destination,
                 const std::optional<std::string>& format,
                 const std::optional<std::string>& outputFormat);

// A block's output bytes (contiguous, one byte an item) written into the
// file target (made when missing) from offset at (>= 0) on, beside other
// processes writing other ranges of it; ValueError for other data or a
// negative offset, OSError when the file cannot be opened or written.
void writeAt(const std::string& target, const py::buffer& data, long long at);

}  // namespace quelmar::python
