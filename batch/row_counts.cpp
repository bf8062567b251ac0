/*
 * Merges the counts of separate parts of a run and turns the total into one line of text. The
 * rejected number is summed from its reasons, not taken as rows minus completed, so it agrees with
 * the breakdown that follows it in the summary.
 */
#include "batch/row_counts.h"

#include "form/field_table.h"

namespace quelmar::batch {

RowCounts& RowCounts::operator+=(const RowCounts& other) {
  rows += other.rows;
  completed += other.completed;
  for (std::size_t band = 0; band < rejectedMagnitude.size(); ++band) {
    rejectedMagnitude[band] += other.rejectedMagnitude[band];
  }
  wrongFieldCount += other.wrongFieldCount;
  // Appended, so the summary lists the tables in the order in which counts were added.
  tablesCopied.insert(tablesCopied.end(), other.tablesCopied.begin(), other.tablesCopied.end());
  return *this;
}

long long RowCounts::rejected() const {
  long long total = wrongFieldCount;
  for (long long count : rejectedMagnitude) total += count;
  return total;
}

std::string RowCounts::summary() const {
  std::string text = "rows read " + std::to_string(rows) + ", completed " +
                     std::to_string(completed) + ", rejected " + std::to_string(rejected());
  std::string reasons;
  // Bands with a zero count are left out: {2, 0, 1, 0} gives two entries with one comma between
  // them.
  for (std::size_t band = 0; band < rejectedMagnitude.size(); ++band) {
    if (rejectedMagnitude[band] == 0) continue;
    reasons += (reasons.empty() ? "" : ", ") + std::string(kMagnitudeErrorMessages[band]) + ": " +
               std::to_string(rejectedMagnitude[band]);
  }
  if (wrongFieldCount > 0) {
    reasons += (reasons.empty() ? "" : ", ") + std::string("wrong number of fields: ") +
               std::to_string(wrongFieldCount);
  }
  if (!reasons.empty()) text += " (" + reasons + ")";
  for (const std::string& table : tablesCopied) text += "; copied unchanged: the table at " + table;
  return text;
}

}  // namespace quelmar::batch
