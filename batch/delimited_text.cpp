#include "delimited_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelmar::batch {
namespace {

// The bytes that can end a field or a record, or open quotes, found 64 at a
// time as a bit mask (bit k for byte k): fields are mostly short plain
// numbers, so one mask serves several fields.
struct SpecialBytes {
  explicit SpecialBytes(TextDialect dialect)
      : delimiter(dialect.delimiter), quote(dialect.quoting ? '"' : dialect.delimiter) {}

  bool contains(char c) const { return c == delimiter || c == '\n' || c == '\r' || c == quote; }

  // The mask of the 64 bytes at text (all readable).
  std::uint64_t mask64(const char* text) const {
#if defined(__SSE2__)
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i quotes = _mm_set1_epi8(quote);
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i returns = _mm_set1_epi8('\r');
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters), _mm_cmpeq_epi8(bytes, quotes)),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, returns)));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)) & 0xFFFFu)
              << (16 * k);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= std::uint64_t{contains(text[k]) ? 1u : 0u} << k;
    return mask;
#endif
  }

  // The mask of the count (< 64) bytes at text; no byte after them is read.
  std::uint64_t maskOfTail(const char* text, std::size_t count) const {
    char padded[64] = {};
    std::memcpy(padded, text, count);
    return mask64(padded) & ((std::uint64_t{1} << count) - 1);
  }

  char delimiter;
  char quote;  // the delimiter again when the dialect has no quoting
};

}  // namespace

std::size_t countByte(std::string_view text, char c) {
  // A loop the compiler turns into vector code.
  std::size_t count = 0;
  for (const char byte : text) count += byte == c ? 1 : 0;
  return count;
}

long long countLineBreaks(std::string_view text) {
  auto lines = static_cast<long long>(countByte(text, '\n'));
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

std::size_t RecordBoundaryScanner::scan(std::string_view bytes) {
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
  if (!insideQuotes() && std::memchr(rest.data(), '\r', rest.size()) == nullptr &&
      (!dialect_.quoting || std::memchr(rest.data(), '"', rest.size()) == nullptr)) {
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

std::size_t RecordSplitter::findSpecial(std::size_t from) {
  const SpecialBytes special(dialect_);
  const std::size_t size = text_.size();
  while (from < size) {
    if (from < blockStart_ || from >= blockStart_ + 64) {
      // A new block of 64 bytes (fewer at the end of the text) from here on.
      blockStart_ = from;
      const std::size_t left = size - from;
      blockMask_ = left >= 64 ? special.mask64(text_.data() + from)
                              : special.maskOfTail(text_.data() + from, left);
    }
    const std::uint64_t ahead = blockMask_ & (~std::uint64_t{0} << (from - blockStart_));
    if (ahead != 0) return blockStart_ + static_cast<std::size_t>(std::countr_zero(ahead));
    from = blockStart_ + 64;
  }
  return size;
}

bool RecordSplitter::next(std::string_view& record, std::vector<std::string_view>& fields) {
  fields.clear();
  const std::size_t size = text_.size();
  if (offset_ >= size) return false;
  recordStart_ = offset_;
  const char* const text = text_.data();
  std::size_t fieldStart = offset_;
  std::size_t from = offset_;
  while (true) {
    const std::size_t at = findSpecial(from);
    if (at < size && text[at] == dialect_.delimiter) {
      fields.push_back(text_.substr(fieldStart, at - fieldStart));
      fieldStart = from = at + 1;
      continue;
    }
    if (at < size && text[at] == '"' && dialect_.quoting) {
      if (at != fieldStart) {  // inside a field: a quote like any other byte
        from = at + 1;
        continue;
      }
      record = endRecord(splitQuoted(at, fields));
      return true;
    }
    // LF, CR, or the end of the text.
    fields.push_back(text_.substr(fieldStart, at - fieldStart));
    record = endRecord(at);
    return true;
  }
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
  const std::string_view record = text_.substr(recordStart_, at - recordStart_);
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
