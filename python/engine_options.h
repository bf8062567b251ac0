// The engine's calls as quelmar-batch's options: the arguments of a Python
// call (paths, format names, the eight column names) said straight as the
// options of a run, or of a FITS table's row tasks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/fits/fits_table.h"

namespace quelmar::python {

// The options of a run on source into destination (empty where only its
// format matters): format and outputFormat by their --format and
// --output-format names (None: by the files' names), overrides the eight
// column names (None: found by the header) in the roles' order, threads as
// --threads (0: every core). No progress bar, Python's signal handlers left
// alone, messages naming Python's keywords (u="NAME"). Throws
// CatalogueError for a format name quelmar-batch refuses (its message) and
// for overrides of another length than eight.
batch::BatchOptions runOptions(const std::string& source, const std::string& destination,
                               const std::optional<std::string>& format,
                               const std::optional<std::string>& outputFormat,
                               const std::vector<std::optional<std::string>>& overrides,
                               unsigned threads);

// The options of a FITS table's row tasks: the column names as runOptions
// takes them, on threads threads (at least one). Throws as runOptions.
batch::fits::FitsRunOptions fitsRowOptions(const std::vector<std::optional<std::string>>& overrides,
                                           unsigned threads);

}  // namespace quelmar::python
