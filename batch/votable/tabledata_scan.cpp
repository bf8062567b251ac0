#include "batch/votable/tabledata_scan.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What each byte is to a cell's text: plain text, its end, a reference,
// the start of a UTF-8 sequence, or one to look at (controls, CR, ">").
enum TextByte : std::uint8_t { kPlain, kEnd, kReference, kMultibyte, kCheck };
constexpr std::array<std::uint8_t, 256> kTextBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = kCheck;
  kinds['\t'] = kinds['\n'] = kPlain;
  kinds['>'] = kCheck;
  kinds['<'] = kEnd;
  kinds['&'] = kReference;
  for (int c = 0x80; c < 0x100; ++c) kinds[c] = kMultibyte;
  return kinds;
}();

constexpr std::array<bool, 256> kSpaces = [] {
  std::array<bool, 256> spaces{};
  spaces[' '] = spaces['\t'] = spaces['\n'] = spaces['\r'] = true;
  return spaces;
}();

bool isSpace(char c) {
  return kSpaces[static_cast<unsigned char>(c)];
}

// The first byte at or after `at` that is no blank (or the end), sixteen
// bytes at a time where they are there.
inline std::size_t skipSpaces(std::string_view bytes, std::size_t at) {
#if defined(__SSE2__)
  while (at + 16 <= bytes.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    const __m128i spaces = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
    if (others != 0) return at + static_cast<std::size_t>(__builtin_ctz(others));
    at += 16;
  }
#endif
  while (at < bytes.size() && isSpace(bytes[at])) ++at;
  return at;
}

// The first byte at or after `at` that is not plain text (see kTextBytes),
// or the end, sixteen bytes at a time where they are there.
inline std::size_t skipPlainText(const unsigned char* s, std::size_t n, std::size_t at) {
#if defined(__SSE2__)
  while (at + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    // Controls and bytes from 0x80 (negative as signed), but tab and LF;
    // then "<", "&" and ">".
    const __m128i low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
    if (special != 0) return at + static_cast<std::size_t>(__builtin_ctz(special));
    at += 16;
  }
#endif
  while (at < n && kTextBytes[s[at]] == kPlain) ++at;
  return at;
}

// The bytes of the UTF-8 character at the start of s (n of them) that XML
// allows beyond ASCII, or 0: overlong forms, surrogates, U+FFFE, U+FFFF
// and code points past U+10FFFF are not characters.
std::size_t xmlCharacterBytes(const unsigned char* s, std::size_t n) {
  const unsigned c = s[0];
  const auto continues = [&](std::size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return continues(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!continues(1) || !continues(2)) return 0;
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0)) return 0;
    if (c == 0xEF && s[1] == 0xBF && s[2] >= 0xBE) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (!continues(1) || !continues(2) || !continues(3)) return 0;
    if ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

bool isXmlCharacter(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The reference at text[at] ("&"): its character appended to out, and the
// index after its ";", or kNone for one the scan does not take.
std::size_t readReference(std::string_view text, std::size_t at, std::string& out) {
  const std::size_t end = text.find(';', at);
  if (end == kNone || end - at > 12) return kNone;
  const std::string_view name = text.substr(at + 1, end - at - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kNamed) {
    if (name == entity) {
      out += character;
      return end + 1;
    }
  }
  if (name.size() < 2 || name[0] != '#') return kNone;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return kNone;
  std::uint32_t code = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return kNone;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (code > 0x10FFFF) return kNone;
  }
  if (!isXmlCharacter(code)) return kNone;
  appendUtf8(out, code);
  return end + 1;
}

// A cell's text from bytes[at] to the "<" that ends it: its end, and
// whether it holds references (then decoded holds it with them replaced),
// or kNone for text the scan does not take.
std::size_t readText(std::string_view bytes, std::size_t at, bool& hasReferences, bool& plain,
                     std::string& decoded) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t start = at;
  std::size_t copiedTo = at;  // bytes [start, copiedTo) are in decoded
  hasReferences = false;
  plain = true;
  while (at < n) {
    at = skipPlainText(s, n, at);
    if (at == n) break;
    const unsigned char c = s[at];
    switch (kTextBytes[c]) {
      case kEnd:
        break;
      case kMultibyte: {
        const std::size_t length = xmlCharacterBytes(s + at, n - at);
        if (length == 0) return kNone;
        at += length;
        continue;
      }
      case kReference:
        if (!hasReferences) decoded.clear();
        hasReferences = true;
        decoded.append(bytes.substr(copiedTo, at - copiedTo));
        at = readReference(bytes, at, decoded);
        if (at == kNone) return kNone;
        copiedTo = at;
        continue;
      default:
        // Controls are no text, a CR is read as a line break, "]]>" may not
        // stand in text: all the parser's to say.
        if (c != '>' || (at - start >= 2 && s[at - 1] == ']' && s[at - 2] == ']')) return kNone;
        plain = false;
        ++at;
        continue;
    }
    break;
  }
  if (at == n) return kNone;
  if (hasReferences) {
    decoded.append(bytes.substr(copiedTo, at - copiedTo));
    plain = false;
  }
  return at;
}

// The tags of the table's rows and cells, with its prefix.
struct RowTags {
  explicit RowTags(const std::string& prefix)
      : rowOpen("<" + prefix + "TR"),
        rowClose("</" + prefix + "TR"),
        cellOpen("<" + prefix + "TD"),
        cellClose("</" + prefix + "TD") {}
  std::string rowOpen, rowClose, cellOpen, cellClose;
};

// The tag `tag` (its "<" and name) at bytes[at] with no attributes: the
// index after its ">", or kNone. empty says whether it was "/>" (only
// taken when allowed).
[[gnu::always_inline]] inline std::size_t readTag(std::string_view bytes, std::size_t at,
                                                  std::string_view tag, bool allowEmpty,
                                                  bool& empty) {
  if (bytes.size() - at < tag.size()) return kNone;
  const char* here = bytes.data() + at;
  // The tags of a table without a prefix ("<TD", "</TD") in one compare.
  if (tag.size() == 3   ? std::memcmp(here, tag.data(), 3) != 0
      : tag.size() == 4 ? std::memcmp(here, tag.data(), 4) != 0
                        : std::string_view(here, tag.size()) != tag) {
    return kNone;
  }
  at += tag.size();
  empty = false;
  if (at < bytes.size() && bytes[at] == '>') return at + 1;  // the usual tag, at once
  at = skipSpaces(bytes, at);
  if (at >= bytes.size()) return kNone;
  if (bytes[at] == '>') return at + 1;
  if (allowEmpty && bytes[at] == '/' && at + 1 < bytes.size() && bytes[at + 1] == '>') {
    empty = true;
    return at + 2;
  }
  return kNone;
}

// The row at bytes[at] ("<TR>"): its cells into scratch, and the index
// after its "</TR>", or kNone.
std::size_t readRow(std::string_view bytes, std::size_t at, const RowTags& tags,
                    TableDataScratch& scratch) {
  bool empty = false;
  at = readTag(bytes, at, tags.rowOpen, false, empty);
  if (at == kNone) return kNone;
  scratch.count = 0;
  std::size_t texts = 0;
  // The cells go by index into room kept from row to row.
  const auto addCell = [&scratch](CellText cell, int decodedOf) {
    if (scratch.count == scratch.cells.size()) [[unlikely]] {
      scratch.cells.resize(2 * scratch.count + 32);
      scratch.decodedOf.resize(2 * scratch.count + 32);
    }
    scratch.cells[scratch.count] = cell;
    scratch.decodedOf[scratch.count++] = decodedOf;
  };
  while (true) {
    at = skipSpaces(bytes, at);
    if (at >= bytes.size() || bytes[at] != '<') return kNone;  // text outside the cells
    if (bytes.substr(at, 2) == "</") return readTag(bytes, at, tags.rowClose, false, empty);
    at = readTag(bytes, at, tags.cellOpen, true, empty);
    if (at == kNone) return kNone;
    if (empty) {
      addCell({{}, {}, true}, -1);
      continue;
    }
    if (texts == scratch.texts.size()) scratch.texts.emplace_back();
    std::string& decoded = scratch.texts[texts];
    bool hasReferences = false, plain = false;
    const std::size_t end = readText(bytes, at, hasReferences, plain, decoded);
    if (end == kNone) return kNone;
    // A decoded text is pointed at once every cell is read (until then
    // the room of the texts may still move).
    addCell({{}, hasReferences ? std::string_view() : bytes.substr(at, end - at), plain},
            hasReferences ? static_cast<int>(texts++) : -1);
    at = readTag(bytes, end, tags.cellClose, false, empty);
    if (at == kNone) return kNone;
  }
}

// Blanks and line breaks between rows as the parser hands them over.
void appendSpaces(ByteBuffer& out, std::string_view spaces) {
  for (std::size_t k = 0; k < spaces.size(); ++k) {
    if (spaces[k] != '\r') {
      out.push_back(spaces[k]);
    } else {
      out.push_back('\n');
      if (k + 1 < spaces.size() && spaces[k + 1] == '\n') ++k;
    }
  }
}

}  // namespace

TableDataScan scanTableData(std::string_view bytes, const VoTableRows& rows, ByteBuffer& out,
                            RowCounts& counts, TableDataScratch& scratch) {
  const RowTags tags(rows.prefix());
  std::size_t at = 0;
  while (true) {
    const std::size_t spaces = at;
    at = skipSpaces(bytes, at);
    if (at > spaces && !rows.tableDataAsBinary())
      appendSpaces(out, bytes.substr(spaces, at - spaces));
    if (at == bytes.size()) return {at, true};
    const std::size_t end = readRow(bytes, at, tags, scratch);
    if (end == kNone) return {at, false};
    // Cells whose text was decoded point at it now that none will move.
    for (std::size_t k = 0; k < scratch.count; ++k) {
      if (scratch.decodedOf[k] >= 0) {
        scratch.cells[k].text = scratch.texts[static_cast<std::size_t>(scratch.decodedOf[k])];
      }
    }
    const std::span<const CellText> cells(scratch.cells.data(), scratch.count);
    if (rows.tableDataAsBinary()) {
      // A row BINARY2 cannot hold is the parser's, whose message names its line.
      const std::size_t before = out.size();
      try {
        rows.writeTableDataRow({}, cells, out, counts);
      } catch (const catalogue::CatalogueError&) {
        out.truncate(before);
        return {at, false};
      }
    } else {
      rows.writeTableDataRow({}, cells, out, counts);
    }
    at = end;
  }
}

}  // namespace quelmar::batch
