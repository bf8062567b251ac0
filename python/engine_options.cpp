/*
 * Translates the arguments of a Python call into the engine's option structures. Whole runs and
 * FITS row tasks have separate builders, but both pass the column names through the same length
 * check and ask for messages in Python's style.
 */
#include "python/engine_options.h"

#include <algorithm>

#include "catalogue/catalogue_error.h"

namespace quelmar::python {

namespace {

catalogue::ColumnOverrides overridesOf(const std::vector<std::optional<std::string>>& names) {
  catalogue::ColumnOverrides overrides;
  // Tested before the loop, which uses positions in names as indexes into overrides: nine names
  // would write past its end, and seven would leave the last role unset without a word.
  if (names.size() != overrides.size()) {
    throw catalogue::CatalogueError("eight column names (or None) are needed");
  }
  for (std::size_t k = 0; k < names.size(); ++k) overrides[k] = names[k];
  return overrides;
}

}  // namespace

batch::BatchOptions runOptions(const std::string& source, const std::string& destination,
                               const std::optional<std::string>& format,
                               const std::optional<std::string>& outputFormat,
                               const std::vector<std::optional<std::string>>& overrides,
                               unsigned threads) {
  batch::BatchOptions options;
  options.input = source;
  options.output = destination;
  if (format) options.format = batch::inputFormatNamed(*format);
  if (outputFormat) {
    // One output name settles two options, the format and binary2, so both are taken from the same
    // lookup.
    const batch::OutputFormat chosen = batch::outputFormatNamed(*outputFormat);
    options.outputFormat = chosen.format;
    options.binary2 = chosen.binary2;
  }
  options.overrides = overridesOf(overrides);
  options.threads = threads;
  options.progress = false;
  options.watchSignals = false;                          // Python's handlers stay
  options.optionStyle = catalogue::OptionStyle::Python;  // u="NAME", not --u NAME
  return options;
}

batch::fits::FitsRunOptions fitsRowOptions(const std::vector<std::optional<std::string>>& overrides,
                                           unsigned threads) {
  batch::fits::FitsRunOptions options;
  options.overrides = overridesOf(overrides);
  options.optionStyle = catalogue::OptionStyle::Python;
  // Raises 0 to 1, where runOptions passes 0 on unchanged; 4 stays 4.
  options.threads = std::max(1u, threads);
  return options;
}

}  // namespace quelmar::python
