// The rows of a VOTable's TABLE: its FIELDs (their names and BINARY2
// layouts), the columns found among them and the nineteen FIELDs added, and
// each row transformed as it comes, TABLEDATA (cells of text, read as the
// window reads its fields) or BINARY2 (base64 of big-endian cells, read as
// FITS cells are). What is written goes onto the document's UTF-8 text.
// Every failure is a CatalogueError, which the parse reports at its line.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"
#include "batch/votable/base64.h"
#include "batch/votable/votable_fields.h"
#include "catalogue/column_detection.h"
#include "form/transform_texts.h"

namespace quelmar::batch {

// A TABLEDATA cell as read: its TD's attributes as written (' ID="c1"'),
// and its text with the references replaced.
struct CellText {
  std::string_view attributes;
  std::string_view text;
  bool plain = false;  // text is known to hold nothing to escape
};

// The nineteen FIELDs added to a table, named names (see
// catalogue::addedColumnNames), their elements named with prefix ("vot:"),
// onto out: the results float in mag, the status char, each with its UCD.
void writeResultFields(std::string& out, const std::string& prefix,
                       std::span<const std::string> names);

class VoTableRows {
 public:
  VoTableRows(const catalogue::ColumnOverrides& overrides, catalogue::OptionStyle optionStyle)
      : overrides_(overrides), optionStyle_(optionStyle) {
    choice_.fill(-1);
  }

  // A FIELD of the table, in order (its name, or its ID when it has none,
  // and its unit attribute). Throws for a layout that is no layout or makes
  // a row too long.
  void addField(const std::string& name, const std::string& datatype, const std::string& arraysize,
                const std::string& unit);
  // The null value of the FIELD added last (its VALUES null attribute): a
  // cell of a magnitude or uncertainty column that equals it (as a number
  // of the FIELD's datatype) is absent, as an empty cell or a null flag.
  void setNull(const std::string& null);
  bool resultFieldsAdded() const { return resultFieldsAdded_; }
  // TABLEDATA rows written as BINARY2 rows (raw bytes: the caller encodes
  // them), each cell as its FIELD's binary value, the results as BINARY2
  // input gets them. Set before the rows.
  void writeTableDataAsBinary(bool binary) { tableDataAsBinary_ = binary; }
  bool tableDataAsBinary() const { return tableDataAsBinary_; }
  // The table's BINARY2 rows handed to raw as their bytes instead of being
  // encoded into the document (whose STREAM is then left empty), for a run
  // whose rows go on to another format; null: encoded. Set before the rows.
  void sendRowsTo(const ByteWriter* raw) { rawRows_ = raw; }
  const ByteWriter* rawRows() const { return rawRows_; }
  // Rows' bytes as base64 onto out, or to the raw writer; then the stream's end.
  void putRowBytes(std::string_view bytes, std::string& out);
  void finishRowBytes(std::string& out);
  // After the table's FIELDs: finds the columns; the elements written from
  // then on are named with prefix ("vot:"). Throws when a column is
  // missing, ambiguous, not a numeric scalar, or in a unit that is no
  // magnitude (mag and mmag are read), or whose null value is no number.
  void chooseColumns(const std::string& prefix);
  // The nineteen new FIELDs, onto out (after chooseColumns).
  void writeResultFields(std::string& out) const;

  // A TABLEDATA row: its TR's attributes as written, then its cells (each
  // a TD's attributes, then its text in pieces), then its end, which writes
  // the row with its results. Throws for a row longer than kMaxRowBytes.
  void beginRow(std::string attributes);
  void beginCell(std::string attributes);
  void cellText(std::string_view chars);
  void endRow(std::string& out);

  // BINARY2: base64 text of the STREAM, each row transformed and encoded
  // onto out as soon as all of it has arrived; then the stream's end.
  // Throws for a row too long, a stream that ends inside a row, or base64
  // padding that ends no quantum (see Base64Decoder).
  void streamText(std::string_view chars, std::string& out);
  void endStream(std::string& out);

  const RowCounts& counts() const { return counts_; }
  void addCounts(const RowCounts& counts) { counts_ += counts; }
  // Bins the completed stars into binning (null: none), each thread into
  // its own bins: binsForThisThread, for the counts of a part of the rows.
  void binInto(StarBinning* binning) {
    binning_ = binning;
    counts_.bins = binsForThisThread();
  }
  StarBins* binsForThisThread() const {
    return binning_ != nullptr ? &binning_->forThisThread() : nullptr;
  }

  // What the rows are written with after chooseColumns, from any thread:
  // the prefix of the table's elements, a TABLEDATA row with its results
  // onto out (its TR's attributes as written, its cells; with
  // writeTableDataAsBinary, its BINARY2 bytes, out a ByteBuffer), and a BINARY2 row
  // (size bytes at row) with its results onto out as bytes, counted.
  const std::string& prefix() const { return prefix_; }
  template <class Out>
  void writeTableDataRow(std::string_view rowAttributes, std::span<const CellText> cells, Out& out,
                         RowCounts& counts) const;
  void appendBinaryRow(const unsigned char* row, std::size_t size, ByteBuffer& out,
                       RowCounts& counts) const;
  // The size of the BINARY2 row at the start of bytes (available of them),
  // when all of it is there. Throws for a row longer than kMaxRowBytes.
  std::optional<std::size_t> binaryRowSize(const unsigned char* bytes, std::size_t available) const;
  // Whether every BINARY2 row has the same size, within the bound (so
  // binaryRowSize never throws).
  bool rowsOfOneSize() const {
    return !anyVariable_ && (fields_.size() + 7) / 8 + fixedRowBytes_ <= kMaxRowBytes;
  }

  // The BINARY2 stream's state, for a reader that decodes the stream
  // itself and hands the rest back: the decoder, the bytes of a row not
  // yet whole, and the encoder of the output's text.
  Base64Decoder& decoder() { return decoder_; }
  std::vector<unsigned char>& binaryPending() { return binaryIn_; }
  Base64Encoder& encoder() { return encoder_; }

 private:
  struct Cell {
    std::string attributes;  // as written: ' ID="c1"' ...
    std::string text;
  };

  template <class Out>
  void writeCell(Out& out, std::string_view attributes, std::string_view text) const;
  // A TABLEDATA row as a BINARY2 row (see writeTableDataAsBinary). A row
  // with fewer cells than FIELDs has the rest null and is flagged; one with
  // more is refused (BINARY2 has no place for them).
  void appendTextRowAsBinary(std::span<const CellText> cells, ByteBuffer& out,
                             RowCounts& counts) const;
  // The row written at once when no cell has attributes or text to escape
  // (false, and nothing written, otherwise); the same bytes.
  bool writePlainRow(std::span<const CellText> cells, std::span<const std::string_view> added,
                     ByteBuffer& out) const;

  const catalogue::ColumnOverrides& overrides_;
  const catalogue::OptionStyle optionStyle_;
  std::string prefix_;
  std::string tdOpen_, tdClose_, trOpen_,
      trClose_;  // "<vot:TD", "</vot:TD>", "<vot:TR", "</vot:TR>\n"
  std::vector<std::string> header_;
  std::vector<FieldLayout> fields_;
  std::vector<std::string> units_;  // each FIELD's unit attribute
  std::vector<std::string> nulls_;  // each FIELD's null value, "" when none
  // Each role's null value, as its FIELD's datatype holds it.
  std::array<std::optional<double>, catalogue::kRoleCount> nullValues_{};
  bool anyNull_ = false;       // a role has one
  UnitsPerMag unitsPerMag_{};  // of each role's FIELD
  bool inUnits_ = false;       // a role's FIELD is not in mag
  std::size_t fixedRowBytes_ = 0;
  bool anyVariable_ = false;  // a FIELD's size differs from row to row
  std::array<std::size_t, catalogue::kRoleCount> roleOffsets_{};  // in a row, when none does
  bool resultFieldsAdded_ = false;
  bool tableDataAsBinary_ = false;
  const ByteWriter* rawRows_ = nullptr;
  catalogue::ColumnChoice choice_{};
  // A role's cell value from a BINARY2 row (nullopt: null).
  std::optional<float> binaryCell(std::size_t role, const FieldLayout& field,
                                  const unsigned char* bytes) const;

  std::string rowAttributes_;
  std::vector<Cell> cells_;
  std::vector<CellText> cellTexts_;
  ByteBuffer binaryOut_;
  std::size_t rowBytes_ = 0;
  RowCounts counts_;
  StarBinning* binning_ = nullptr;
  std::vector<unsigned char> binaryIn_;
  Base64Decoder decoder_;
  Base64Encoder encoder_;
};

}  // namespace quelmar::batch
