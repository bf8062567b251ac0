#include "batch/text/text_records.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "catalogue/decimal_commas.h"
#include "catalogue/output_columns.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"

namespace quelmar::batch {
namespace {

// What ends every output record of a table, written once: the status cell
// of each outcome with the terminator, and the empty results of a row
// without them.
struct RecordEndings {
  explicit RecordEndings(const TextTableLayout& layout) {
    const auto ending = [&layout](std::string_view status) {
      std::string cell(1, layout.output.delimiter);
      appendField(cell, status, layout.output);  // quoted where it has a space in ECSV
      cell.append(layout.terminator);
      return cell;
    };
    completed = ending(kCompletedMessage);
    for (std::size_t band = 0; band < kBandCount; ++band) {
      rejected[band] = ending(kMagnitudeErrorMessages[band]);
    }
    wrongFieldCount = ending(catalogue::kWrongFieldCountStatus);
    wrongFieldCountCell =
        wrongFieldCount.substr(0, wrongFieldCount.size() - layout.terminator.size());
    for (std::size_t k = 0; k < kResultFieldCount; ++k)
      appendEmptyCell(emptyResults, layout.output);
  }
  std::string completed;
  std::array<std::string, kBandCount> rejected;
  std::string wrongFieldCount;
  std::string wrongFieldCountCell;  // the same without the terminator
  std::string emptyResults;
};

// The longest cell a result can take: its delimiter and a "%.3f" text.
constexpr std::size_t kResultCellRoom = 1 + kMaxThreeDecimalLength + 1;

// Writes result K of a completed star at out, with the delimiter before
// it; an absent uncertainty is an empty cell. Returns the end.
template <std::size_t K>
char* writeResultCell(char* out, const StarTransform& star, TextDialect dialect) {
  constexpr const ResultQuantity& quantity = kResultQuantities[K];
  *out++ = dialect.delimiter;
  const float value = quantity.valueIn(star.magnitudes, star.uncertainties);
  if (!isAbsentResult(quantity, value)) return writeThreeDecimals(value, out);
  if (dialect.ecsv) {
    out[0] = '"';
    out[1] = '"';
    out += 2;
  }
  return out;
}

template <std::size_t... K>
char* writeResultCells(char* out, const StarTransform& star, TextDialect dialect,
                       std::index_sequence<K...>) {
  ((out = writeResultCell<K>(out, star, dialect)), ...);
  return out;
}

// The texts of a record's input columns, in the order of the roles; empty
// for a role with no column. (Built in place: no array cleared first.)
template <std::size_t... Role>
InputTexts roleTexts(const std::vector<std::string_view>& fields,
                     const catalogue::ColumnChoice& columns, std::index_sequence<Role...>) {
  const auto text = [&](std::size_t role) {
    const int column = columns[role];
    return column >= 0 ? fields[static_cast<std::size_t>(column)] : std::string_view();
  };
  return {text(Role)...};
}

}  // namespace

void transformRecords(std::string_view chunk, long long firstLine, const TextTableLayout& layout,
                      ByteBuffer& out, RowCounts& counts) {
  const RecordEndings endings(layout);
  InputLayouts numberLayouts;  // each input column's last layout of a number
  std::vector<std::string_view> fields;
  RecordSplitter splitter(chunk, layout.input);
  std::string_view record;
  const std::size_t columnCount = layout.header.size();
  while (splitter.next(record, fields)) {
    // A blank line is no star: copied as it is, not counted.
    if (record.empty()) {
      out.append(layout.terminator);
      continue;
    }
    // The line is counted only when an error needs it.
    const auto line = [&] {
      return firstLine + countLineBreaks(chunk.substr(0, splitter.recordStart()));
    };
    if (layout.copyOnly) {
      appendInputFields(out, record, fields, layout, line);
      out.append(layout.terminator);
      continue;
    }
    ++counts.rows;
    if (fields.size() > columnCount) {
      // Kept whole and flagged, with the results and the status under their
      // own names: the header's columns, the added ones, then the surplus.
      ++counts.wrongFieldCount;
      if (sameDialect(layout)) {
        const std::size_t split = endOfFields(record, columnCount, layout.input);
        out.append(record.substr(0, split));
        out.append(endings.emptyResults);
        out.append(endings.wrongFieldCountCell);
        out.append(record.substr(split));
      } else {
        appendFieldsAnew(out, fields, 0, columnCount, layout, line);
        out.append(endings.emptyResults);
        out.append(endings.wrongFieldCountCell);
        appendFieldsAnew(out, fields, columnCount, fields.size(), layout, line);
      }
      out.append(layout.terminator);
      continue;
    }
    appendInputFields(out, record, fields, layout, line);
    if (fields.size() < columnCount) {
      // Kept whole, padded to the header's width, and flagged.
      for (std::size_t k = fields.size(); k < columnCount; ++k) appendEmptyCell(out, layout.output);
      out.append(endings.emptyResults);
      out.append(endings.wrongFieldCount);
      ++counts.wrongFieldCount;
      continue;
    }
    // All but the last few records of a chunk have 8 bytes of it after
    // each field's start: their numbers are read 8 bytes at a time.
    const InputTexts texts =
        roleTexts(fields, layout.columns, std::make_index_sequence<catalogue::kRoleCount>());
    const bool readAhead =
        splitter.fieldsInText() && chunk.size() - (splitter.recordStart() + record.size()) >= 8;
    const StarTransform star = layout.inUnits ? transformTextsInUnits(texts, layout.unitsPerMag)
                               : readAhead    ? transformReadAheadTexts(texts, numberLayouts)
                                              : transformInputTexts(texts, numberLayouts);
    if (star.completed()) {
      char* const cells = out.room(kResultFieldCount * kResultCellRoom);
      out.commit(writeResultCells(cells, star, layout.output,
                                  std::make_index_sequence<kResultFieldCount>()));
      out.append(endings.completed);
    } else {
      const auto band = static_cast<std::size_t>(star.rejectedMagnitude);
      out.append(endings.emptyResults);
      out.append(endings.rejected[band]);
      if (counts.decimalCommas[band].cell.empty() && catalogue::isDecimalCommaNumber(texts[band])) {
        const std::string_view cell = texts[band];
        const std::size_t first = cell.find_first_not_of(" \t");
        counts.decimalCommas[band] = {
            layout.header[static_cast<std::size_t>(layout.columns[band])],
            std::string(cell.substr(first, cell.find_last_not_of(" \t") + 1 - first))};
      }
    }
    counts.countStar(statusCode(star), star.magnitudes);
  }
}

}  // namespace quelmar::batch
