/*
 * Carries table rows from input to output, adding the star results and a status to each, for both
 * TABLEDATA and BINARY2. Fields are declared first, then chooseColumns fixes tags, roles, offsets,
 * units and null values, which the row methods read. Parsed rows are gathered cell by cell and
 * written by endRow; streamed rows are decoded, measured by binaryRowSize and rewritten by
 * appendBinaryRow. The const row writers take their output and counts from the caller and leave
 * the table's own state alone, while the parser's path keeps its buffers and counts in members.
 */
#include "batch/votable/votable_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "batch/io/big_endian.h"
#include "batch/votable/binary_cells.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/magnitude_units.h"
#include "catalogue/output_columns.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

// Copies bytes to `to` and returns its end: short runs (a cell's tag, a
// number) by whole words that overlap, without a call for each.
inline char* copyShort(char* to, std::string_view bytes) {
  const char* from = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    if (n > 32) {
      std::memcpy(to, from, n);
      return to + n;
    }
    // For 20 bytes the loop copies 0 to 15 and the last word copies 12 to 19. The overlap rewrites
    // equal bytes, and nothing past the n bytes is read or written, so a buffer of exact size is
    // enough.
    for (std::size_t k = 0; k + 8 < n; k += 8) std::memcpy(to + k, from + k, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    // The three indexes cover lengths 1 to 3: for 2 they are 0, 1, 1, and for 1 all are 0.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
  return to + n;
}

// Pieces appended in one go: a ByteBuffer's room taken once for all.
template <class... Pieces>
void appendAll(ByteBuffer& out, const Pieces&... pieces) {
  char* to = out.room((std::string_view(pieces).size() + ...));
  ((to = std::copy_n(std::string_view(pieces).data(), std::string_view(pieces).size(), to)), ...);
  out.commit(to);
}
// The same call for a std::string, so that writeCell and writeTableDataRow can be one template for
// both kinds of output.
template <class... Pieces>
void appendAll(std::string& out, const Pieces&... pieces) {
  (out.append(std::string_view(pieces)), ...);
}

[[noreturn]] void rowTooLong(const char* what) {
  throw catalogue::CatalogueError(std::string(what) + " longer than " +
                                  std::to_string(kMaxRowBytes >> 20) + " MiB");
}

}  // namespace

// The four vectors grow together, so one column index serves the name, unit, null text and layout
// alike.
void VoTableRows::addField(const std::string& name, const std::string& datatype,
                           const std::string& arraysize, const std::string& unit) {
  header_.push_back(name);
  units_.push_back(unit);
  nulls_.emplace_back();
  fields_.push_back(layoutOf(name, datatype, arraysize));
  // The fixed part of a BINARY2 row stays within kMaxRowBytes.
  const FieldLayout& field = fields_.back();
  anyVariable_ = anyVariable_ || field.variable;
  // A variable field adds just its 4-byte count here: a short, a double and a char "*" give 2 + 8
  // + 4 = 14. The null mask is not included; binaryRowSize adds it.
  fixedRowBytes_ += field.variable           ? 4
                    : field.elementSize == 0 ? (field.count + 7) / 8
                                             : field.count * field.elementSize;
  if (fixedRowBytes_ > kMaxRowBytes) {
    throw catalogue::CatalogueError("the FIELDs make a row longer than " +
                                    std::to_string(kMaxRowBytes >> 20) + " MiB");
  }
}

// Applies to the field added last, so it must follow that field's addField. Before any field it
// does nothing, and a second call replaces the first text.
void VoTableRows::setNull(const std::string& null) {
  if (!nulls_.empty()) nulls_.back() = null;
}

// Call this after the last addField and setNull and before any row: the row writers rely on the
// tags, offsets and factors set here.
void VoTableRows::chooseColumns(const std::string& prefix) {
  resultFieldsAdded_ = true;
  prefix_ = prefix;
  // The opening tags stop before the ">" so that attributes, or "/>" for an empty cell, can
  // follow.
  tdOpen_ = "<" + prefix + "TD";
  tdClose_ = "</" + prefix + "TD>";
  trOpen_ = "<" + prefix + "TR";
  trClose_ = "</" + prefix + "TR>\n";
  choice_ = catalogue::detectColumns(header_, overrides_, optionStyle_);
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (choice_[role] < 0) continue;
    const FieldLayout& field = fields_[static_cast<std::size_t>(choice_[role])];
    // A role needs one number at a fixed width, so arrays, bits, texts and booleans are refused
    // before any row is read.
    if (field.count != 1 || field.variable || field.elementSize == 0 || field.datatype == "char" ||
        field.datatype == "unicodeChar" || field.datatype == "boolean") {
      throw catalogue::CatalogueError(catalogue::notNumericScalar(
          "FIELD " + header_[static_cast<std::size_t>(choice_[role])], role));
    }
  }
  // Where each role's cell lies in a row, when every row has one layout.
  roleOffsets_.fill(0);
  // Offsets count from the row's start, mask included. With a double, a short and a double the
  // mask takes 1 byte and the cells lie at 1, 9 and 11. With a variable field no such offset holds
  // for every row, and appendBinaryRow walks the fields instead.
  if (!anyVariable_) {
    std::size_t at = (fields_.size() + 7) / 8;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
        if (choice_[role] == static_cast<int>(k)) roleOffsets_[role] = at;
      }
      const FieldLayout& field = fields_[k];
      at += field.elementSize == 0 ? (field.count + 7) / 8 : field.count * field.elementSize;
    }
  }
  unitsPerMag_.fill(1.0);
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (choice_[role] < 0) continue;
    const auto column = static_cast<std::size_t>(choice_[role]);
    // Units are looked at for chosen columns only; a unit that cannot be turned into magnitudes in
    // another column does not stop the run.
    const std::optional<double> perMag = catalogue::unitsPerMagnitude(units_[column]);
    if (!perMag) {
      throw catalogue::CatalogueError(
          catalogue::notInMagnitudes("FIELD " + header_[column], role, units_[column]));
    }
    unitsPerMag_[role] = *perMag;
    if (*perMag != 1.0) inUnits_ = true;
    if (nulls_[column].empty()) continue;
    // The null text is read as the column's datatype holds it. For a float column "99.9" is
    // rounded to single precision, as its cells are, so that an exact comparison finds it.
    nullValues_[role] = numberAsHeld(fields_[column], nulls_[column]);
    if (!nullValues_[role]) {
      throw catalogue::CatalogueError("FIELD " + header_[column] + ": its null value \"" +
                                      nulls_[column].substr(0, 40) +
                                      "\" (VALUES null) is no number");
    }
    anyNull_ = true;
  }
}

void writeResultFields(std::string& out, const std::string& prefix,
                       std::span<const std::string> names) {
  for (std::size_t k = 0; k < catalogue::kAddedColumnCount; ++k) {
    const bool isStatus = k == kResultFieldCount;
    // The text goes between the quotes of datatype="...", so it closes that attribute itself and
    // leaves the last one open: the status becomes datatype="char" arraysize="*".
    const std::string type =
        isStatus ? "char\" arraysize=\"*"
                 : std::string(kResultVoTableDatatype) + "\" unit=\"" + std::string(kResultUnit);
    const std::string_view ucd = isStatus ? kStatusUcd : kResultQuantities[k].ucd;
    out += "<" + prefix + "FIELD name=\"" + escaped(names[k], true) + "\" datatype=\"" + type +
           "\" ucd=\"" + std::string(ucd) + "\"/>\n";
  }
}

void VoTableRows::writeResultFields(std::string& out) const {
  // Uses prefix_ and the full header, so the FIELDs and chooseColumns must have come first.
  const auto names = catalogue::addedColumnNames(header_);
  batch::writeResultFields(out, prefix_, std::vector<std::string>(names.begin(), names.end()));
}

void VoTableRows::beginRow(std::string attributes) {
  cells_.clear();
  rowBytes_ = 0;
  rowAttributes_ = std::move(attributes);
}

// The cell is recorded even if no text follows, so an empty TD still counts as a column.
void VoTableRows::beginCell(std::string attributes) {
  cells_.push_back({std::move(attributes), {}});
}

// May be called several times for one cell, and needs a beginCell before it. The size is summed
// over all cells of the row and tested before the append, so an overlong row stops before its text
// is stored.
void VoTableRows::cellText(std::string_view chars) {
  rowBytes_ += chars.size();
  if (rowBytes_ > kMaxRowBytes) rowTooLong("a TR");
  cells_.back().text.append(chars);
}

// The attributes are inserted unchanged, so they must arrive escaped and with their leading blank.
// The text is escaped here, and the usual text with nothing to escape goes out in one append.
template <class Out>
void VoTableRows::writeCell(Out& out, std::string_view attributes, std::string_view text) const {
  if (text.empty()) {
    appendAll(out, tdOpen_, attributes, std::string_view("/>"));
  } else if (firstToEscape(text, false) == text.size()) {
    appendAll(out, tdOpen_, attributes, std::string_view(">"), text, tdClose_);
  } else {
    appendAll(out, tdOpen_, attributes, std::string_view(">"));
    appendEscaped(out, text, false);
    out.append(tdClose_);
  }
}

template <class Out>
void VoTableRows::writeTableDataRow(std::string_view rowAttributes, std::span<const CellText> cells,
                                    Out& out, RowCounts& counts) const {
  // The binary form can only go to a ByteBuffer, so this branch is left out of the std::string
  // version; endRow makes the same choice for that one.
  if constexpr (std::is_same_v<Out, ByteBuffer>) {
    if (tableDataAsBinary_) {
      appendTextRowAsBinary(cells, out, counts);
      return;
    }
  }
  ++counts.rows;
  const std::size_t columns = header_.size();
  // With 5 FIELDs, a row of 3 cells gets 2 empty ones before the results; a row of 7 has its last
  // 2 after the status. No star is computed, since the cells may not belong to the columns they
  // stand under.
  if (cells.size() != columns) {
    // Kept whole and flagged, each cell under its FIELD: a short row
    // padded, a long one's surplus cells after the status.
    appendAll(out, trOpen_, rowAttributes, std::string_view(">"));
    for (std::size_t k = 0; k < std::min(columns, cells.size()); ++k) {
      writeCell(out, cells[k].attributes, cells[k].text);
    }
    for (std::size_t k = cells.size(); k < columns; ++k) writeCell(out, {}, {});
    for (std::size_t k = 0; k < kResultFieldCount; ++k) writeCell(out, {}, {});
    writeCell(out, {}, catalogue::kWrongFieldCountStatus);
    for (std::size_t k = columns; k < cells.size(); ++k) {
      writeCell(out, cells[k].attributes, cells[k].text);
    }
    out.append(trClose_);
    ++counts.wrongFieldCount;
    return;
  }
  InputTexts inputs;
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    const int column = choice_[role];
    inputs[role] = column >= 0 ? cells[static_cast<std::size_t>(column)].text : std::string_view();
    // The comparison is by number, so a null of -99 also matches "-99.0" or " -99 ". A text that
    // is no number never matches and goes on to the transform. A null value exists only for a role
    // with a column, which keeps the index valid.
    if (anyNull_ && nullValues_[role] &&
        numberAsHeld(fields_[static_cast<std::size_t>(column)], inputs[role]) ==
            nullValues_[role]) {
      inputs[role] = {};  // the null value: absent
    }
  }
  const TransformOutcome outcome =
      inUnits_ ? withResultTexts(transformTextsInUnits(inputs, unitsPerMag_))
               : transformTexts(inputs);
  std::array<std::string_view, kResultFieldCount + 1> added;
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    // A result is left as an empty cell when the transform did not complete or when its quantity
    // is not to be shown for that value.
    const bool shown = outcome.completed() && kResultQuantities[k].shows(outcome.result(k));
    added[k] = shown ? outcome.results[k].view() : std::string_view();
  }
  added[kResultFieldCount] = outcome.message;
  counts.countStar(statusCode(outcome), outcome.magnitudes);
  if constexpr (std::is_same_v<Out, ByteBuffer>) {
    // The short way is taken only without row attributes, which it does not write. It returns
    // false before it takes any room, so the general way below can then write the whole row.
    if (rowAttributes.empty() && writePlainRow(cells, added, out)) return;
  }
  appendAll(out, trOpen_, rowAttributes, std::string_view(">"));
  for (const CellText& cell : cells) writeCell(out, cell.attributes, cell.text);
  for (const std::string_view text : added) writeCell(out, {}, text);
  out.append(trClose_);
}

bool VoTableRows::writePlainRow(std::span<const CellText> cells,
                                std::span<const std::string_view> added, ByteBuffer& out) const {
  // The row's size, when no cell has attributes or text to escape.
  std::size_t size = trOpen_.size() + 1 + trClose_.size();
  // These sizes must agree byte for byte with what is written below, as the room is taken once.
  // Without a prefix an empty cell takes 5 bytes and "12.5" takes 4 + 4 + 5 = 13.
  const auto cellSize = [this](std::string_view text) {
    return text.empty() ? tdOpen_.size() + 2 : tdOpen_.size() + 1 + text.size() + tdClose_.size();
  };
  for (const CellText& cell : cells) {
    if (!cell.attributes.empty()) return false;
    // A cell marked plain is taken at its word and not searched again; whoever sets the mark must
    // know that its text needs no escaping.
    if (!cell.plain && firstToEscape(cell.text, false) != cell.text.size()) return false;
    size += cellSize(cell.text);
  }
  // The results are numbers; the status is checked.
  if (firstToEscape(added.back(), false) != added.back().size()) return false;
  for (const std::string_view text : added) size += cellSize(text);
  char* to = out.room(size);
  const auto put = [&to](std::string_view bytes) { to = copyShort(to, bytes); };
  if (prefix_.empty()) {
    // The tags of a table without a prefix, of sizes known here.
    const auto putPlainCell = [&](std::string_view text) {
      if (text.empty()) {
        std::memcpy(to, "<TD/>", 5);
        to += 5;
        return;
      }
      std::memcpy(to, "<TD>", 4);
      to = copyShort(to + 4, text);
      std::memcpy(to, "</TD>", 5);
      to += 5;
    };
    std::memcpy(to, "<TR>", 4);
    to += 4;
    for (const CellText& cell : cells) putPlainCell(cell.text);
    for (const std::string_view text : added) putPlainCell(text);
    std::memcpy(to, "</TR>\n", 6);
    out.commit(to + 6);
    return true;
  }
  const auto putCell = [&](std::string_view text) {
    put(tdOpen_);
    if (text.empty()) {
      put("/>");
      return;
    }
    *to++ = '>';
    put(text);
    put(tdClose_);
  };
  put(trOpen_);
  *to++ = '>';
  for (const CellText& cell : cells) putCell(cell.text);
  for (const std::string_view text : added) putCell(text);
  put(trClose_);
  out.commit(to);
  return true;
}

// The template's body is in this source file, so other files can link only to the two versions
// instantiated here.
template void VoTableRows::writeTableDataRow(std::string_view, std::span<const CellText>,
                                             std::string&, RowCounts&) const;
template void VoTableRows::writeTableDataRow(std::string_view, std::span<const CellText>,
                                             ByteBuffer&, RowCounts&) const;

// Gives the parsed cells the form that writeTableDataRow takes. In binary output the row goes
// through putRowBytes, as streamed rows do, and the TR's and TDs' attributes have no place in it.
void VoTableRows::endRow(std::string& out) {
  cellTexts_.clear();
  for (const Cell& cell : cells_) cellTexts_.push_back({cell.attributes, cell.text});
  if (tableDataAsBinary_) {
    binaryOut_.clear();
    appendTextRowAsBinary(cellTexts_, binaryOut_, counts_);
    putRowBytes(binaryOut_.view(), out);
    return;
  }
  writeTableDataRow(rowAttributes_, cellTexts_, out, counts_);
}

namespace {

[[noreturn]] void misplacedPadding() {
  throw catalogue::CatalogueError(std::string(kMisplacedPaddingMessage));
}

}  // namespace

void VoTableRows::appendTextRowAsBinary(std::span<const CellText> cells, ByteBuffer& out,
                                        RowCounts& counts) const {
  const std::size_t columns = header_.size();
  if (cells.size() > columns) {
    throw catalogue::CatalogueError("a TR of " + std::to_string(cells.size()) +
                                    " cells in a table of " + std::to_string(columns) +
                                    " FIELDs: BINARY2 and FITS have no place for the rest");
  }
  // A short row is not transformed: its missing cells are written as nulls, its results as NaN,
  // and its status says that the field count is wrong.
  const bool whole = cells.size() == columns;
  StarTransform star;
  if (whole) {
    InputTexts inputs;
    for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
      const int column = choice_[role];
      inputs[role] =
          column >= 0 ? cells[static_cast<std::size_t>(column)].text : std::string_view();
    }
    star = inUnits_ ? transformTextsInUnits(inputs, unitsPerMag_) : transformInputTexts(inputs);
  }
  // The null mask, then each cell, the results and the status, as a
  // BINARY2 table's row is written; counted once all of it is written.
  const std::size_t fieldsOut = columns + catalogue::kAddedColumnCount;
  // Kept as an index, not a pointer, because appending the cells may move the buffer.
  const std::size_t maskStart = out.size();
  for (std::size_t k = 0; k < (fieldsOut + 7) / 8; ++k) out.push_back('\0');
  for (std::size_t k = 0; k < columns; ++k) {
    // The comma expression writes the null cell's bytes and then yields true, since a null cell
    // still takes its place in the row.
    const bool isNull = k < cells.size()
                            ? appendBinaryCell(fields_[k], header_[k], cells[k].text, out)
                            : (appendNullCell(fields_[k], out), true);
    if (isNull) {
      // room(0) points just past the bytes written, so taking off size() gives the buffer's start.
      // It is asked for anew at each null, as an earlier pointer may no longer hold.
      char* const written = out.room(0) - out.size();  // the buffer's own bytes
      // The first field has the highest bit: field 10 is in byte 1, with 0x80 >> 2 = 0x20. The
      // bits of the added columns stay 0, even where a result is NaN.
      written[maskStart + k / 8] =
          static_cast<char>(written[maskStart + k / 8] | (0x80 >> (k % 8)));
    }
  }
  std::array<float, kResultFieldCount> results;
  results.fill(std::numeric_limits<float>::quiet_NaN());
  if (whole) results = resultValuesOrNaN(star);
  unsigned char number[4];
  for (const float value : results) {
    writeBigEndian(bitPattern<std::uint32_t>(value), number);
    out.append({reinterpret_cast<const char*>(number), 4});
  }
  const std::string_view message =
      whole ? std::string_view(star.message) : std::string_view(catalogue::kWrongFieldCountStatus);
  // The status is a variable char field, so its length goes first as a 4-byte big-endian count.
  writeBigEndian(static_cast<std::uint32_t>(message.size()), number);
  out.append({reinterpret_cast<const char*>(number), 4});
  out.append(message);
  ++counts.rows;
  if (whole) {
    counts.countStar(statusCode(star), star.magnitudes);
  } else {
    ++counts.wrongFieldCount;
  }
}

// The text may be cut anywhere, even inside a row or a base64 quantum. Whole rows are written at
// once, and a part of a row waits in binaryIn_ for the next call.
void VoTableRows::streamText(std::string_view chars, std::string& out) {
  const bool whole = decoder_.decode(chars, binaryIn_);
  std::size_t offset = 0;
  while (const std::optional<std::size_t> size =
             binaryRowSize(binaryIn_.data() + offset, binaryIn_.size() - offset)) {
    binaryOut_.clear();
    appendBinaryRow(binaryIn_.data() + offset, *size, binaryOut_, counts_);
    putRowBytes(binaryOut_.view(), out);
    offset += *size;
  }
  // The rows used are removed together after the loop, so the remaining bytes are moved once per
  // call and not once per row.
  binaryIn_.erase(binaryIn_.begin(), binaryIn_.begin() + static_cast<long>(offset));
  if (!whole) misplacedPadding();  // after the rows before it, as the row reader finds it
}

// Call once, after the last streamText. Bytes still waiting mean that a row was cut short, because
// each whole row has been taken out by then.
void VoTableRows::endStream(std::string& out) {
  if (!binaryIn_.empty()) throw catalogue::CatalogueError("the BINARY2 stream ends inside a row");
  if (!decoder_.finish()) misplacedPadding();  // what is left of a last quantum is padding
  finishRowBytes(out);
}

// Rows go either to rawRows_ as bytes or into the base64 encoder. Base64 turns 3 bytes into 4
// characters, so a row of 16 bytes leaves one over that shares its quantum with the next row; rows
// must therefore come in order.
void VoTableRows::putRowBytes(std::string_view bytes, std::string& out) {
  if (rawRows_ != nullptr) {
    (*rawRows_)(bytes);
  } else {
    encoder_.encode(bytes, out);
  }
}

void VoTableRows::finishRowBytes(std::string& out) {
  // Ends the base64 after the last row, not between rows, where padding would break the stream.
  if (rawRows_ == nullptr) encoder_.finish(out);
}

// Returns nullopt when more bytes are needed, which is no error, and throws once the row is known
// to be too long. With a char "*" holding 5 characters and a double, the size is 1 + 4 + 5 + 8 =
// 18.
std::optional<std::size_t> VoTableRows::binaryRowSize(const unsigned char* row,
                                                      std::size_t available) const {
  std::size_t bytes = (fields_.size() + 7) / 8;
  // If the mask takes a fixed row past the limit, the loop below runs instead and throws.
  if (!anyVariable_ && bytes + fixedRowBytes_ <= kMaxRowBytes) {
    // Every row is as long.
    bytes += fixedRowBytes_;
    return bytes <= available ? std::optional<std::size_t>(bytes) : std::nullopt;
  }
  for (const FieldLayout& field : fields_) {
    std::size_t count = field.count;
    if (field.variable) {
      if (bytes + 4 > available) return std::nullopt;
      // The stored count is bounded as soon as it is read, so a huge one stops the run at once and
      // does not make the caller gather bytes for it. For "3x*" a stored 2 gives 6 elements.
      const std::optional<std::size_t> elements =
          boundedProduct(static_cast<std::size_t>(readBigEndian<std::uint32_t>(row + bytes)),
                         std::max<std::size_t>(1, field.count));
      if (!elements) rowTooLong("a BINARY2 row");
      count = *elements;
      bytes += 4;
    }
    const std::optional<std::size_t> cell = field.elementSize == 0
                                                ? std::optional<std::size_t>((count + 7) / 8)
                                                : boundedProduct(count, field.elementSize);
    // bytes stays within the limit after each field, so the next addition cannot overflow.
    if (!cell || (bytes += *cell) > kMaxRowBytes) rowTooLong("a BINARY2 row");
  }
  if (bytes > available) return std::nullopt;
  return bytes;
}

std::optional<float> VoTableRows::binaryCell(std::size_t role, const FieldLayout& field,
                                             const unsigned char* bytes) const {
  if (!anyNull_ || !nullValues_[role]) return binaryValue(field, bytes, unitsPerMag_[role]);
  // The null value is in the column's own unit, so it is compared before the division: in a field
  // in mmag a null of 99999 is matched as 99999, not as 99.999.
  const std::optional<double> value = rawBinaryValue(field, bytes);
  if (!value || *value == *nullValues_[role]) return std::nullopt;
  return storedSingle(unitsPerMag_[role] == 1.0 ? *value : *value / unitsPerMag_[role]);
}

// The row must be whole and size must come from binaryRowSize, which has already bounded the
// counts read again here. The mask is read and written with the first field in the highest bit.
void VoTableRows::appendBinaryRow(const unsigned char* row, std::size_t size, ByteBuffer& out,
                                  RowCounts& counts) const {
  ++counts.rows;
  const std::size_t maskBytes = (fields_.size() + 7) / 8;
  InputValues values;
  if (!anyVariable_) {
    for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
      if (choice_[role] < 0) continue;
      const auto k = static_cast<std::size_t>(choice_[role]);
      // A field whose mask bit is set leaves its role without a value, whatever its bytes hold.
      if ((row[k / 8] >> (7 - k % 8) & 1) == 0)
        values[role] = binaryCell(role, fields_[k], row + roleOffsets_[role]);
    }
  }
  std::size_t at = maskBytes;
  // Runs only when a field is variable; otherwise the roles have been read from their offsets
  // above.
  for (std::size_t k = 0; k < fields_.size() && anyVariable_; ++k) {
    const FieldLayout& field = fields_[k];
    std::size_t count = field.count;
    if (field.variable) {
      count = static_cast<std::size_t>(readBigEndian<std::uint32_t>(row + at)) *
              std::max<std::size_t>(1, field.count);
      at += 4;
    }
    const bool isNull = (row[k / 8] >> (7 - k % 8) & 1) != 0;
    for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
      if (choice_[role] == static_cast<int>(k) && !isNull)
        values[role] = binaryCell(role, field, row + at);
    }
    // Moves past null cells too, as their bytes are still in the row.
    at += field.elementSize == 0 ? (count + 7) / 8 : count * field.elementSize;
  }
  const StarTransform star = transformValues(values);
  counts.countStar(statusCode(star), star.magnitudes);
  // The new row: a null mask one field per bit for every field, the input
  // fields' bytes as they were, the results, the status.
  const std::size_t fieldsOut = fields_.size() + catalogue::kAddedColumnCount;
  const std::size_t newMaskBytes = (fieldsOut + 7) / 8;
  const std::size_t length = std::strlen(star.message);
  auto* to = reinterpret_cast<unsigned char*>(
      out.room(newMaskBytes + (size - maskBytes) + 4 * kResultFieldCount + 4 + length));
  // The bits are set with |= below, so the mask must start as zeros.
  std::memset(to, 0, newMaskBytes);
  // The bits are copied one by one because the added fields follow directly: with 10 input fields
  // the old mask has 6 spare bits, and a stray one copied along would mark an added field as null.
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if ((row[k / 8] >> (7 - k % 8) & 1) != 0)
      to[k / 8] |= static_cast<unsigned char>(0x80 >> (k % 8));
  }
  to += newMaskBytes;
  std::memcpy(to, row + maskBytes, size - maskBytes);
  to += size - maskBytes;
  // A result that is missing is written as NaN and its mask bit stays 0.
  for (const float value : resultValuesOrNaN(star)) {
    writeBigEndian(bitPattern<std::uint32_t>(value), to);
    to += 4;
  }
  writeBigEndian(static_cast<std::uint32_t>(length), to);
  to += 4;
  std::memcpy(to, star.message, length);
  out.commit(reinterpret_cast<const char*>(to + length));
}

}  // namespace quelmar::batch
