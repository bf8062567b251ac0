/*
 * Merges the row tallies kept by separate parts of a run and words the result as one line of text.
 * Counts are simply added, but copied tables are appended and the first decimal-comma example
 * wins, so parts must be merged in row order for the summary to read in that order. Rejections are
 * derived from the tallies, not stored.
 */
#include "batch/shared/row_counts.h"

#include "catalogue/decimal_commas.h"
#include "form/field_table.h"

namespace quelmar::batch {

RowCounts& RowCounts::operator+=(const RowCounts& other) {
  rows += other.rows;
  completed += other.completed;
  for (std::size_t band = 0; band < rejectedMagnitude.size(); ++band) {
    rejectedMagnitude[band] += other.rejectedMagnitude[band];
  }
  wrongFieldCount += other.wrongFieldCount;
  tablesCopied.insert(tablesCopied.end(), other.tablesCopied.begin(), other.tablesCopied.end());
  for (std::size_t band = 0; band < decimalCommas.size(); ++band) {
    // An empty cell marks a band with no example yet, so an example already held from an earlier
    // part is kept.
    if (decimalCommas[band].cell.empty()) decimalCommas[band] = other.decimalCommas[band];
  }
  return *this;
}

bool RowCounts::hadNumberIn(std::size_t band) const {
  if (completed > 0) return true;
  // Bands are judged in order, so a rejection at a later band means this one was usable. With
  // counts {0, 0, 3, 0} and none completed, bands 0 and 1 give true, 2 and 3 false.
  for (std::size_t later = band + 1; later < rejectedMagnitude.size(); ++later) {
    if (rejectedMagnitude[later] > 0) return true;
  }
  return false;
}

long long RowCounts::rejected() const {
  long long total = wrongFieldCount;
  for (long long count : rejectedMagnitude) total += count;
  return total;
}

std::string RowCounts::summary(catalogue::OptionStyle style) const {
  std::string text = "rows read " + std::to_string(rows) + ", completed " +
                     std::to_string(completed) + ", rejected " + std::to_string(rejected());
  std::string reasons;
  for (std::size_t band = 0; band < rejectedMagnitude.size(); ++band) {
    if (rejectedMagnitude[band] == 0) continue;
    reasons += (reasons.empty() ? "" : ", ") + std::string(kMagnitudeErrorMessages[band]) + ": " +
               std::to_string(rejectedMagnitude[band]);
  }
  if (wrongFieldCount > 0) {
    // The std::string is needed here, as two character pointers cannot be added.
    reasons += (reasons.empty() ? "" : ", ") + std::string("wrong number of fields: ") +
               std::to_string(wrongFieldCount);
  }
  if (!reasons.empty()) text += " (" + reasons + ")";
  for (const std::string& table : tablesCopied) text += "; copied unchanged: the table at " + table;
  const bool python = style == catalogue::OptionStyle::Python;
  for (std::size_t band = 0; band < decimalCommas.size(); ++band) {
    const DecimalComma& comma = decimalCommas[band];
    if (comma.cell.empty() || hadNumberIn(band)) continue;
    // Shown as Python's repr shows them, or as the other messages do.
    text += "; " + catalogue::decimalCommaNote(
                       python ? "'" + comma.column + "'" : comma.column,
                       python ? "'" + comma.cell + "'" : "\"" + comma.cell + "\"", style);
  }
  return text;
}

}  // namespace quelmar::batch
