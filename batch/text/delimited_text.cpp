#include "batch/text/delimited_text.h"

#include "batch/text/special_bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quelmar::batch {

long long countLineBreaks(std::string_view text) {
  const ByteCensus census = takeCensus(text);
  auto lines = static_cast<long long>(census.lineFeeds);
  if (!census.carriageReturns) return lines;
  // Lone CRs (old Mac text) are rare: found with memchr.
  const char* end = text.data() + text.size();
  for (const char* p = text.data();
       (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) !=
       nullptr;
       ++p) {
    if (p + 1 == end || p[1] != '\n') ++lines;
  }
  return lines;
}

std::size_t RecordBoundaryScanner::scan(std::string_view bytes, const ByteCensus& census) {
  const long long start = scanned_;
  scanned_ += static_cast<long long>(bytes.size());
  std::size_t lastEnd = kNoBoundary;
  std::size_t k = 0;
  if (crPending_ && !bytes.empty()) {
    // The CR that ended the bytes before: a terminator of its own (old Mac
    // text), or the first half of CR LF.
    crPending_ = false;
    if (bytes[0] == '\n') k = 1;
    lastEnd = k;
    state_ = QuoteState::FieldStart;
  }
  // Most blocks hold no quote and no CR: then records end at line feeds.
  const std::string_view rest = bytes.substr(k);
  if (!insideQuotes() && !census.carriageReturns && (!dialect_.quoting || !census.quotes)) {
    if (rest.empty()) return lastEnd;
    const char last = rest.back();
    state_ =
        last == '\n' || last == dialect_.delimiter ? QuoteState::FieldStart : QuoteState::Unquoted;
    const std::size_t lastBreak = rest.rfind('\n');
    return lastBreak == std::string_view::npos ? lastEnd : k + lastBreak + 1;
  }
  for (; k < bytes.size(); ++k) {
    const char c = bytes[k];
    const QuoteStep step = quoteStep(state_, c, dialect_);
    if (step.endsRecord) {
      if (c == '\r') {
        if (k + 1 == bytes.size()) {
          crPending_ = true;  // decided by the next byte
          state_ = QuoteState::FieldStart;
          return lastEnd;
        }
        if (bytes[k + 1] == '\n') ++k;
      }
      lastEnd = k + 1;
    } else if (step.next == QuoteState::Quoted && state_ == QuoteState::FieldStart) {
      openQuoteOffset_ = start + static_cast<long long>(k);
    }
    state_ = step.next;
  }
  return lastEnd;
}

void RecordSplitter::loadBlock(std::size_t from) {
  const std::size_t left = text_.size() - from;
  const SpecialByteMasks masks =
      left >= 64
          ? specialBytesOf64(text_.data() + from, dialect_.delimiter, dialect_.quoting)
          : specialBytesOfTail(text_.data() + from, left, dialect_.delimiter, dialect_.quoting);
  blockStart_ = from;
  delimiterMask_ = masks.delimiters;
  otherMask_ = masks.others;
}

bool RecordSplitter::next(std::string_view& record, std::vector<std::string_view>& fields) {
  fields.clear();
  const std::size_t size = text_.size();
  if (offset_ >= size) return false;
  recordStart_ = offset_;
  quoted_ = false;
  std::size_t fieldStart = offset_;
  std::size_t from = offset_;
  while (from < size) {
    if (from < blockStart_ || from >= blockStart_ + 64) loadBlock(from);
    const auto skip = static_cast<unsigned>(from - blockStart_);
    const std::uint64_t others = otherMask_ >> skip << skip;
    // The first LF, CR or quote ahead, and the delimiters before it: each
    // ends a field of this record.
    const std::uint64_t stop = others & (~others + 1);
    std::uint64_t ends = (delimiterMask_ >> skip << skip) & (stop - 1);
    for (; ends != 0; ends &= ends - 1) {
      const std::size_t at = blockStart_ + static_cast<std::size_t>(std::countr_zero(ends));
      fields.emplace_back(text_.data() + fieldStart, at - fieldStart);
      fieldStart = at + 1;
    }
    if (stop == 0) {
      from = blockStart_ + 64;
      continue;
    }
    const std::size_t at = blockStart_ + static_cast<std::size_t>(std::countr_zero(stop));
    if (text_[at] == '"') {
      if (at != fieldStart) {  // inside a field: a quote like any other byte
        from = at + 1;
        continue;
      }
      quoted_ = true;
      record = endRecord(splitQuoted(at, fields));
      return true;
    }
    // LF or CR.
    fields.emplace_back(text_.data() + fieldStart, at - fieldStart);
    record = endRecord(at);
    return true;
  }
  // The end of the text.
  fields.emplace_back(text_.data() + fieldStart, size - fieldStart);
  record = endRecord(size);
  return true;
}

std::size_t RecordSplitter::splitQuoted(std::size_t from, std::vector<std::string_view>& fields) {
  // A value is never longer than its bytes: with this room the storage
  // never moves, so the views into it stay valid.
  unquoted_.clear();
  unquoted_.reserve(text_.size() - from);
  QuoteState state = QuoteState::FieldStart;
  std::size_t valueStart = 0;
  std::size_t k = from;
  for (; k < text_.size(); ++k) {
    const QuoteStep step = quoteStep(state, text_[k], dialect_);
    if (step.endsField) {
      fields.emplace_back(unquoted_.data() + valueStart, unquoted_.size() - valueStart);
      valueStart = unquoted_.size();
      if (step.endsRecord) return k;
    } else if (step.isText) {
      unquoted_ += text_[k];
    }
    state = step.next;
  }
  fields.emplace_back(unquoted_.data() + valueStart, unquoted_.size() - valueStart);
  return k;
}

std::string_view RecordSplitter::endRecord(std::size_t at) {
  const std::string_view record(text_.data() + recordStart_, at - recordStart_);
  offset_ = at;
  if (at < text_.size()) {
    offset_ = at + 1;
    if (text_[at] == '\r' && offset_ < text_.size() && text_[offset_] == '\n') ++offset_;
  }
  return record;
}

std::size_t findTableStart(std::string_view text, TextDialect dialect) {
  if (text.empty()) return std::string_view::npos;
  if (text.front() == '#') return 0;
  const bool mayQuote = dialect.quoting && std::memchr(text.data(), '"', text.size()) != nullptr;
  std::size_t from = 1;
  while (true) {
    const std::size_t at = text.find('#', from);
    if (at == std::string_view::npos) return at;
    from = at + 1;
    if (text[at - 1] != '\n' && text[at - 1] != '\r') continue;
    if (!mayQuote) return at;
    // Rare: a candidate in text with quotes is checked record by record.
    RecordSplitter splitter(text, dialect);
    std::string_view record;
    std::vector<std::string_view> fields;
    while (splitter.offset() < at && splitter.next(record, fields)) {
    }
    if (splitter.offset() == at) return at;
  }
}

std::size_t endOfFields(std::string_view record, std::size_t count, TextDialect dialect) {
  QuoteState state = QuoteState::FieldStart;
  std::size_t ended = 0;
  for (std::size_t k = 0; k < record.size(); ++k) {
    const QuoteStep step = quoteStep(state, record[k], dialect);
    if (step.endsField && ++ended == count) return k;
    state = step.next;
  }
  return record.size();
}

void splitRecord(std::string_view record, TextDialect dialect,
                 std::vector<std::string_view>& fields, std::string& scratch) {
  // The splitter's own storage would go with it: quoted values are copied
  // to scratch, with room reserved first so that the views stay valid.
  RecordSplitter splitter(record, dialect);
  std::string_view whole;
  if (!splitter.next(whole, fields)) fields.assign(1, std::string_view());
  scratch.clear();
  scratch.reserve(record.size());
  const char* const begin = record.data();
  for (std::string_view& field : fields) {
    const auto at = reinterpret_cast<std::uintptr_t>(field.data());
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    if (at >= first && at + field.size() <= first + record.size()) continue;
    const std::size_t from = scratch.size();
    scratch.append(field);
    field = std::string_view(scratch).substr(from, field.size());
  }
}

}  // namespace quelmar::batch
