#include "delimited_text.h"

#include <algorithm>
#include <cstring>

namespace quelmar::batch {

std::size_t RecordBoundaryScanner::scan(std::string_view bytes) {
  const char delimiter = dialect_.delimiter;
  if (bytes.empty()) return 0;
  // Most blocks hold no quote at all: then records end at line breaks.
  if (!insideQuotes() &&
      (!dialect_.quoting || std::memchr(bytes.data(), '"', bytes.size()) == nullptr)) {
    lines_ += std::count(bytes.begin(), bytes.end(), '\n');
    const char last = bytes.back();
    state_ = last == '\n' || last == delimiter ? State::FieldStart : State::Unquoted;
    const std::size_t lastBreak = bytes.rfind('\n');
    return lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  }
  std::size_t lastEnd = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (c == '\n') ++lines_;
    switch (state_) {
      case State::FieldStart:
      case State::Unquoted:
        if (c == '\n') {
          lastEnd = k + 1;
          state_ = State::FieldStart;
        } else if (c == delimiter) {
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
        } else if (c == '\n') {
          lastEnd = k + 1;
          state_ = State::FieldStart;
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
  // Most records hold no quote: they end at the next line break.
  const char* begin = text.data() + start;
  const std::size_t left = text.size() - start;
  const auto* lineBreak = static_cast<const char*>(std::memchr(begin, '\n', left));
  const std::size_t length =
      lineBreak != nullptr ? static_cast<std::size_t>(lineBreak - begin) : left;
  if (!dialect.quoting || std::memchr(begin, '"', length) == nullptr) {
    std::size_t end = start + length;
    offset = lineBreak != nullptr ? end + 1 : end;
    if (end > start && text[end - 1] == '\r') --end;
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
    if (c == '\n') break;
    if (c == '"' && fieldStart && dialect.quoting) {
      quoted = true;
      fieldStart = false;
    } else {
      fieldStart = c == dialect.delimiter;
    }
  }
  std::size_t end = k;
  offset = k < text.size() ? k + 1 : k;
  if (end > start && text[end - 1] == '\r') --end;
  record = text.substr(start, end - start);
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
