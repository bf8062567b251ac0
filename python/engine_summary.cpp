/*
 * Converts the engine's row counts into Python dicts and into a picklable RowCounts record. A
 * block's summary carries its own counts under "counts"; the caller collects those records, and
 * summaryOfCounts adds them and builds one summary of the same form.
 */
#include "python/engine_summary.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "catalogue/output_columns.h"
#include "form/field_table.h"

namespace quelmar::python {

namespace {

// What of counts adds up across blocks: no copied tables (a file with
// several goes whole), no bins.
batch::RowCounts countsOf(const batch::RowCounts& counts) {
  // Starts from an empty record and copies field by field, so a field added to RowCounts stays out
  // of the sums until it is copied here.
  batch::RowCounts added;
  added.rows = counts.rows;
  added.completed = counts.completed;
  added.rejectedMagnitude = counts.rejectedMagnitude;
  added.wrongFieldCount = counts.wrongFieldCount;
  added.decimalCommas = counts.decimalCommas;
  return added;
}

// Each band's first decimal comma: (its column's name, its cell), as bytes
// (the file's own, whatever their encoding).
py::list decimalCommasOf(const batch::RowCounts& counts) {
  // An entry's position is its band, and unpickling relies on that, so no entry may be skipped,
  // even one with empty text.
  py::list commas;
  for (const auto& comma : counts.decimalCommas)
    commas.append(py::make_tuple(py::bytes(comma.column), py::bytes(comma.cell)));
  return commas;
}

}  // namespace

py::dict summaryOf(const batch::RowCounts& counts) {
  py::dict rejectedBy;
  for (std::size_t band = 0; band < counts.rejectedMagnitude.size(); ++band) {
    // The band's index picks both the count and its message: counts of 0, 3, 0, 1 give two
    // entries, 3 under the second message and 1 under the fourth.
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
  summary["counts"] = countsOf(counts);
  return summary;
}

py::dict summaryOfCounts(const std::vector<batch::RowCounts>& blockCounts) {
  // An empty list therefore gives the summary of a new RowCounts, not an error.
  batch::RowCounts total;
  for (const batch::RowCounts& counts : blockCounts) total += counts;
  return summaryOf(total);
}

void bindCountRecords(py::module_& module) {
  py::class_<batch::RowCounts>(module, "RowCounts", "A run's or a block's counts of rows.")
      .def_readonly("rows", &batch::RowCounts::rows)
      .def_readonly("completed", &batch::RowCounts::completed)
      .def_readonly("rejected_magnitude", &batch::RowCounts::rejectedMagnitude)
      .def_readonly("wrong_field_count", &batch::RowCounts::wrongFieldCount)
      .def_property_readonly("decimal_commas", &decimalCommasOf)
      .def(py::pickle(
          [](const batch::RowCounts& counts) {
            // These five items are the ones countsOf keeps, in the order the reader below takes
            // them; a change to one side needs the same change to the other.
            return py::make_tuple(counts.rows, counts.completed, counts.rejectedMagnitude,
                                  counts.wrongFieldCount, decimalCommasOf(counts));
          },
          [](const py::tuple& state) {
            if (state.size() != 5) throw std::runtime_error("not a pickled RowCounts");
            batch::RowCounts counts;
            counts.rows = state[0].cast<long long>();
            counts.completed = state[1].cast<long long>();
            // The cast to a fixed array fails unless the sequence holds exactly four numbers.
            counts.rejectedMagnitude = state[2].cast<std::array<long long, 4>>();
            counts.wrongFieldCount = state[3].cast<long long>();
            // pybind11 copies bytes into std::string unchanged, so names and cells that are not
            // UTF-8 survive the round trip.
            const auto commas = state[4].cast<std::vector<std::pair<std::string, std::string>>>();
            for (std::size_t band = 0; band < std::min(commas.size(), counts.decimalCommas.size());
                 ++band) {
              counts.decimalCommas[band] = {commas[band].first, commas[band].second};
            }
            return counts;
          }));
}

}  // namespace quelmar::python
