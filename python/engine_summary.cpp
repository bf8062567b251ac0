#include "python/engine_summary.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "catalogue/output_columns.h"
#include "form/field_table.h"

namespace quelmar::python {

py::dict summaryOf(const batch::RowCounts& counts) {
  py::dict rejectedBy;
  for (std::size_t band = 0; band < counts.rejectedMagnitude.size(); ++band) {
    if (counts.rejectedMagnitude[band] > 0) {
      rejectedBy[py::str(quelmar::kMagnitudeErrorMessages[band])] = counts.rejectedMagnitude[band];
    }
  }
  if (counts.wrongFieldCount > 0) {
    rejectedBy[py::str(std::string(catalogue::kWrongFieldCountStatus))] = counts.wrongFieldCount;
  }
  py::dict summary;
  summary["rows"] = counts.rows;
  summary["completed"] = counts.completed;
  summary["rejected"] = counts.rejected();
  summary["rejected_by"] = rejectedBy;
  summary["tables_copied"] = counts.tablesCopied;
  summary["text"] = counts.summary(catalogue::OptionStyle::Python);
  // The counts themselves, so that the summaries of a file's blocks add up.
  py::list decimalCommas;
  for (const auto& comma : counts.decimalCommas)
    decimalCommas.append(py::make_tuple(comma.column, comma.cell));
  summary["counts"] = py::make_tuple(counts.rows, counts.completed, counts.rejectedMagnitude,
                                     counts.wrongFieldCount, decimalCommas);
  return summary;
}

py::dict summaryOfCounts(const std::vector<py::tuple>& blockCounts) {
  batch::RowCounts total;
  for (const py::tuple& counts : blockCounts) {
    batch::RowCounts block;
    block.rows = counts[0].cast<long long>();
    block.completed = counts[1].cast<long long>();
    block.rejectedMagnitude = counts[2].cast<std::array<long long, 4>>();
    block.wrongFieldCount = counts[3].cast<long long>();
    const auto decimalCommas = counts[4].cast<std::vector<std::pair<std::string, std::string>>>();
    for (std::size_t band = 0; band < std::min(decimalCommas.size(), block.decimalCommas.size());
         ++band) {
      block.decimalCommas[band] = {decimalCommas[band].first, decimalCommas[band].second};
    }
    total += block;
  }
  return summaryOf(total);
}

}  // namespace quelmar::python
