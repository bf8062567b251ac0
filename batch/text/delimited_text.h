// Delimited text tables: CSV (RFC 4180: quoted fields may hold the
// delimiter, quotes written twice, and line breaks) and TSV (tab-separated,
// no quoting). Records end with LF, CR LF, or a lone CR (old Mac and
// spreadsheet exports).
//
// The quoting rules live in one place, quoteStep below: the scanner that
// cuts a stream into chunks of whole records and the splitter that cuts a
// chunk into records and fields both follow it byte by byte wherever a
// quote is in play, and skip over plain text a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/text/special_bytes.h"

namespace quelmar::batch {

// How a delimited table writes its fields: the delimiter between them, and
// whether a field may be quoted.
struct TextDialect {
  char delimiter = ',';
  bool quoting = true;  // RFC 4180 quotes (CSV); TSV has none
  // ECSV, astropy's text format: its header lines describe the columns in
  // YAML, the delimiter is a space (or as the header says), and an empty
  // cell is written "" (astropy reads it as missing).
  bool ecsv = false;
};

inline constexpr TextDialect kCsv{',', true, false};
inline constexpr TextDialect kTsv{'\t', false, false};
inline constexpr TextDialect kEcsv{' ', true, true};

// Where a reader stands within a record.
enum class QuoteState : unsigned char {
  FieldStart,     // at the start of a field
  Unquoted,       // inside a field that did not open with a quote
  Quoted,         // inside a quoted field
  QuoteInQuoted,  // just after a quote inside a quoted field: its end, or half of ""
};

// What one byte does.
struct QuoteStep {
  QuoteState next;
  bool endsRecord;  // LF or CR outside a quoted field
  bool endsField;   // the delimiter outside a quoted field (or endsRecord)
  bool isText;      // the byte belongs to the field's value ("" gives one ")
};

// The rules: a quote opens a quoted field only at the start of a field
// (elsewhere it is text); inside, "" stands for one quote and a lone quote
// closes the field; text after the closing quote, up to the delimiter, is
// kept as it is; line breaks inside quotes are text.
constexpr QuoteStep quoteStep(QuoteState state, char c, TextDialect dialect) {
  using S = QuoteState;
  if (state == S::Quoted) {
    return c == '"' ? QuoteStep{S::QuoteInQuoted, false, false, false}
                    : QuoteStep{S::Quoted, false, false, true};
  }
  if (c == '\n' || c == '\r') return {S::FieldStart, true, true, false};
  if (c == dialect.delimiter) return {S::FieldStart, false, true, false};
  if (c == '"' && dialect.quoting && state != S::Unquoted) {
    // At a field's start it opens quotes; after a closing quote it is the
    // second half of "".
    return state == S::FieldStart ? QuoteStep{S::Quoted, false, false, false}
                                  : QuoteStep{S::Quoted, false, false, true};
  }
  return {S::Unquoted, false, false, true};
}

// Finds where records end in a stream read piece by piece, keeping the
// quoting state across pieces.
class RecordBoundaryScanner {
 public:
  explicit RecordBoundaryScanner(TextDialect dialect) : dialect_(dialect) {}

  static constexpr std::size_t kNoBoundary = static_cast<std::size_t>(-1);

  // Scans bytes that follow everything scanned before. Returns the offset in
  // bytes just past the last record terminator found in them (0 when the
  // bytes before ended a record with a CR that no LF follows), or
  // kNoBoundary if none. A CR at the very end is decided by the next bytes.
  // census is takeCensus(bytes).
  std::size_t scan(std::string_view bytes, const ByteCensus& census);

  // Whether the stream so far ends inside a quoted field, and where that
  // field's opening quote is, in bytes from the stream's start.
  bool insideQuotes() const {
    return state_ == QuoteState::Quoted || state_ == QuoteState::QuoteInQuoted;
  }
  long long openQuoteOffset() const { return openQuoteOffset_; }

 private:
  TextDialect dialect_;
  QuoteState state_ = QuoteState::FieldStart;
  long long scanned_ = 0;  // bytes before those being scanned
  long long openQuoteOffset_ = 0;
  bool crPending_ = false;
};

// The line breaks in text: LF, CR LF and lone CR each count once, inside
// quoted fields too (as an editor counts lines).
long long countLineBreaks(std::string_view text);

// Cuts text holding whole records (as RecordBoundaryScanner hands them out)
// into records and their fields, in one pass over the bytes.
class RecordSplitter {
 public:
  // Reads text from offset start on.
  RecordSplitter(std::string_view text, TextDialect dialect, std::size_t start = 0)
      : text_(text), dialect_(dialect), offset_(start) {}

  // The next record, without its LF, CR LF or CR terminator, and its fields
  // (at least one). A field is a view into the text, or into the splitter's
  // own storage for a quoted field (its quotes removed, "" as one quote),
  // valid until the next call. Returns false at the end of the text.
  bool next(std::string_view& record, std::vector<std::string_view>& fields);
  // Where the record last returned starts, and where the next one does
  // (offsets in the text).
  std::size_t recordStart() const { return recordStart_; }
  std::size_t offset() const { return offset_; }
  // Whether every field of the record last returned is a view into the
  // text (it had no quoted field).
  bool fieldsInText() const { return !quoted_; }

 private:
  // Finds the special bytes of the 64 (or fewer, at the end) from from on.
  void loadBlock(std::size_t from);
  // Reads on from a quote that opens the field at `from`, byte by byte;
  // returns the end of the record.
  std::size_t splitQuoted(std::size_t from, std::vector<std::string_view>& fields);
  // Ends the record whose terminator starts at `at`; returns the record.
  std::string_view endRecord(std::size_t at);

  std::string_view text_;
  TextDialect dialect_;
  std::size_t offset_;
  std::size_t recordStart_ = 0;
  // The delimiters, and the LFs, CRs and quotes, of text_[blockStart_,
  // blockStart_ + 64) as bits; a block that starts beyond the text stands
  // for none yet.
  std::size_t blockStart_ = static_cast<std::size_t>(-1) / 2;
  std::uint64_t delimiterMask_ = 0;
  std::uint64_t otherMask_ = 0;
  std::string unquoted_;  // the values of quoted fields
  bool quoted_ = false;   // the last record had a quoted field
};

// The fields of one record (its terminator removed), as RecordSplitter
// reads them; views into record or into scratch, which must outlive them.
void splitRecord(std::string_view record, TextDialect dialect,
                 std::vector<std::string_view>& fields, std::string& scratch);

// Appends a field to out (a std::string or a ByteBuffer), quoted when it
// holds the delimiter, a quote or a line break (CSV); TSV fields are
// written as they are.
template <class Out>
void appendField(Out& out, std::string_view field, TextDialect dialect) {
  const bool needsQuotes =
      dialect.quoting && field.find_first_of("\"\r\n") != std::string_view::npos;
  const bool hasDelimiter = field.find(dialect.delimiter) != std::string_view::npos;
  if (!(needsQuotes || (dialect.quoting && hasDelimiter))) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Where the first record of text (whole records, as the scanner hands them
// out) that starts with "#" begins: the comment block that opens another
// table in a multi-table download (SkyServer's "#Table2", a VizieR "#RESOURCE"
// block). npos when there is none. A "#" after a line break inside a quoted
// field opens no table.
std::size_t findTableStart(std::string_view text, TextDialect dialect);

// The offset in record (one record, without its terminator) of the
// delimiter that ends its first `count` fields, or record.size() when it
// has no more than count fields.
std::size_t endOfFields(std::string_view record, std::size_t count, TextDialect dialect);

}  // namespace quelmar::batch
