#include "delimited_text.h"

#include <algorithm>
#include <cstring>

namespace quelmar::batch {

std::size_t RecordBoundaryScanner::scan(std::string_view bytes) {
  const char delimiter = dialect_.delimiter;
  std::size_t lastEnd = kNoBoundary;
  std::size_t k = 0;
  if (crPending_ && !bytes.empty()) {
    // The CR that ended the bytes before: a terminator of its own (old Mac
    // text), or the first half of CR LF.
    crPending_ = false;
    ++lines_;
    if (bytes[0] == '\n') k = 1;
    lastEnd = k;
    state_ = State::FieldStart;
  }
  // Most blocks hold no quote and no CR: then records end at line feeds.
  const std::string_view rest = bytes.substr(k);
  if (!insideQuotes() && std::memchr(rest.data(), '\r', rest.size()) == nullptr &&
      (!dialect_.quoting || std::memchr(rest.data(), '"', rest.size()) == nullptr)) {
    if (rest.empty()) return lastEnd;
    lines_ += std::count(rest.begin(), rest.end(), '\n');
    const char last = rest.back();
    state_ = last == '\n' || last == delimiter ? State::FieldStart : State::Unquoted;
    const std::size_t lastBreak = rest.rfind('\n');
    return lastBreak == std::string_view::npos ? lastEnd : k + lastBreak + 1;
  }
  for (; k < bytes.size(); ++k) {
    const char c = bytes[k];
    const bool quoted = state_ == State::Quoted;
    if (!quoted && (c == '\n' || c == '\r')) {
      if (c == '\r') {
        if (k + 1 == bytes.size()) {
          crPending_ = true;  // decided by the next byte
          return lastEnd;
        }
        if (bytes[k + 1] == '\n') ++k;
      }
      ++lines_;
      lastEnd = k + 1;
      state_ = State::FieldStart;
      continue;
    }
    if (c == '\n') ++lines_;  // inside a quoted field
    switch (state_) {
      case State::FieldStart:
      case State::Unquoted:
        if (c == delimiter) {
          state_ = State::FieldStart;
        } else if (c == '"' && state_ == State::FieldStart && dialect_.quoting) {
          state_ = State::Quoted;
          openQuoteLine_ = lines_ + 1;
        } else {
          state_ = State::Unquoted;
        }
        break;
      case State::Quoted:
        if (c == '"') state_ = State::QuoteInQuoted;
        break;
      case State::QuoteInQuoted:
        if (c == '"') {
          state_ = State::Quoted;  // a doubled quote stands for one
        } else {
          state_ = c == delimiter ? State::FieldStart : State::Unquoted;
        }
        break;
    }
  }
  return lastEnd;
}

bool nextRecord(std::string_view text, TextDialect dialect, std::size_t& offset,
                std::string_view& record) {
  if (offset >= text.size()) return false;
  const std::size_t start = offset;
  // Most records hold no quote: they end at the next LF, CR LF or CR.
  const char* begin = text.data() + start;
  const std::size_t left = text.size() - start;
  const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', left));
  const std::size_t length =
      lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - begin) : left;
  const auto* carriageReturn = static_cast<const char*>(std::memchr(begin, '\r', length));
  const bool plain = !dialect.quoting || std::memchr(begin, '"', length) == nullptr;
  if (plain && (carriageReturn == nullptr || carriageReturn + 1 == lineFeed)) {
    std::size_t end = start + length;
    offset = lineFeed != nullptr ? end + 1 : end;
    if (carriageReturn != nullptr) --end;
    record = text.substr(start, end - start);
    return true;
  }
  std::size_t k = start;
  bool quoted = false;
  bool fieldStart = true;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (quoted) {
      if (c == '"') {
        if (k + 1 < text.size() && text[k + 1] == '"') {
          ++k;
        } else {
          quoted = false;
        }
      }
      continue;
    }
    if (c == '\n' || c == '\r') break;
    if (c == '"' && fieldStart && dialect.quoting) {
      quoted = true;
      fieldStart = false;
    } else {
      fieldStart = c == dialect.delimiter;
    }
  }
  record = text.substr(start, k - start);
  if (k < text.size() && text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
  offset = k < text.size() ? k + 1 : k;
  return true;
}

void splitRecord(std::string_view record, TextDialect dialect,
                 std::vector<std::string_view>& fields, std::string& scratch) {
  fields.clear();
  // Unquoted text is never longer than the record: with this room, scratch
  // never moves, and the views into it stay valid.
  scratch.clear();
  scratch.reserve(record.size());
  std::size_t k = 0;
  while (true) {
    if (dialect.quoting && k < record.size() && record[k] == '"') {
      // A quoted field: up to the closing quote, "" standing for ".
      const std::size_t open = k + 1;
      std::size_t close = record.find('"', open);
      bool doubled = false;
      while (close != std::string_view::npos && close + 1 < record.size() &&
             record[close + 1] == '"') {
        doubled = true;
        close = record.find('"', close + 2);
      }
      if (close == std::string_view::npos) close = record.size();
      std::string_view value = record.substr(open, close - open);
      // Text after the closing quote, up to the delimiter, is kept as it is.
      std::size_t next = record.find(dialect.delimiter, std::min(close + 1, record.size()));
      if (next == std::string_view::npos) next = record.size();
      const std::string_view trailing =
          close + 1 < next ? record.substr(close + 1, next - close - 1) : std::string_view();
      if (doubled || !trailing.empty()) {
        // Built once in scratch: never longer than the raw field.
        const std::size_t from = scratch.size();
        for (std::size_t j = 0; j < value.size(); ++j) {
          scratch += value[j];
          if (value[j] == '"' && doubled) ++j;
        }
        scratch.append(trailing);
        value = std::string_view(scratch).substr(from);
      }
      fields.push_back(value);
      if (next >= record.size()) return;
      k = next + 1;
    } else {
      const std::size_t next = record.find(dialect.delimiter, k);
      if (next == std::string_view::npos) {
        fields.push_back(record.substr(k));
        return;
      }
      fields.push_back(record.substr(k, next - k));
      k = next + 1;
    }
  }
}

void appendField(std::string& out, std::string_view field, TextDialect dialect) {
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

}  // namespace quelmar::batch
