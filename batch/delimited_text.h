// Delimited text tables: CSV (RFC 4180: quoted fields may hold the
// delimiter, quotes written twice, and line breaks) and TSV (tab-separated,
// no quoting). Records end with LF, CR LF, or a lone CR (old Mac and
// spreadsheet exports).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::batch {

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

// Finds where records end in a stream read piece by piece, keeping the
// quoting state across pieces.
class RecordBoundaryScanner {
 public:
  explicit RecordBoundaryScanner(TextDialect dialect) : dialect_(dialect) {}

  static constexpr std::size_t kNoBoundary = static_cast<std::size_t>(-1);

  // Scans bytes that follow everything scanned before. Returns the offset in
  // bytes just past the last record terminator found in them (0 when the
  // bytes before ended a record with a CR that no LF follows), kNoBoundary
  // if none, and counts the line breaks seen. A CR at the very end is
  // decided by the next bytes.
  std::size_t scan(std::string_view bytes);
  // Line breaks counted so far; a CR that ends the bytes is counted once
  // the next bytes have decided it (crPending).
  long long lines() const { return lines_; }
  bool crPending() const { return crPending_; }

  // Whether the stream so far ends inside a quoted field, and the line
  // (1-based) where that field opened.
  bool insideQuotes() const { return state_ == State::Quoted || state_ == State::QuoteInQuoted; }
  long long openQuoteLine() const { return openQuoteLine_; }

 private:
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
  TextDialect dialect_;
  State state_ = State::FieldStart;
  long long lines_ = 0;
  long long openQuoteLine_ = 0;
  bool crPending_ = false;
};

// Splits one complete record (its terminator removed) into fields. Views
// point into record, or into scratch for quoted fields with doubled quotes;
// scratch is cleared first and must not change while the views are used.
void splitRecord(std::string_view record, TextDialect dialect,
                 std::vector<std::string_view>& fields, std::string& scratch);

// The next record in text starting at offset, without its LF, CR LF or CR
// terminator; offset moves past the terminator. The text must hold whole
// records (as cut by RecordBoundaryScanner). Returns false at the end.
bool nextRecord(std::string_view text, TextDialect dialect, std::size_t& offset,
                std::string_view& record);

// Appends a field, quoted when it holds the delimiter, a quote or a line
// break (CSV); TSV fields are written as they are.
void appendField(std::string& out, std::string_view field, TextDialect dialect);

}  // namespace quelmar::batch
