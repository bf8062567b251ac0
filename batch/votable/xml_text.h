// XML text as the VOTable path reads and writes it: escaping, the
// encodings expat reads (so the output is written in the input's own), and
// element names without their namespace prefix.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quelmar::batch {

// Text for XML: &, <, > escaped, and a CR as a reference (a parser reads
// a CR written as itself as a line break, LF); in an attribute's value "
// too, and LF and tab as references (a parser reads them as spaces there).
std::string escaped(std::string_view text, bool attribute);

// Whether each byte needs escaping in text, and in a value.
inline constexpr std::array<bool, 256> kEscapedInText = [] {
  std::array<bool, 256> escaped{};
  escaped['&'] = escaped['<'] = escaped['>'] = escaped['\r'] = true;
  return escaped;
}();
inline constexpr std::array<bool, 256> kEscapedInValue = [] {
  std::array<bool, 256> escaped = kEscapedInText;
  escaped['"'] = escaped['\n'] = escaped['\t'] = true;
  return escaped;
}();

// What a byte that needs escaping is written as.
inline std::string_view escapeOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\r':
      return "&#13;";
    case '\n':
      return "&#10;";
    default:
      return "&#9;";
  }
}

// Where the first byte of text that needs escaping is, or its size.
inline std::size_t firstToEscape(std::string_view text, bool attribute) {
  const std::array<bool, 256>& escapes = attribute ? kEscapedInValue : kEscapedInText;
  std::size_t k = 0;
  while (k < text.size() && !escapes[static_cast<unsigned char>(text[k])]) ++k;
  return k;
}

// The same appended to out (a std::string or a ByteBuffer), the runs
// between the characters that need it appended whole.
template <class Out>
void appendEscaped(Out& out, std::string_view text, bool attribute) {
  std::size_t from = 0;
  for (std::size_t k = firstToEscape(text, attribute); k < text.size(); ++k) {
    const char c = text[k];
    if (!(attribute ? kEscapedInValue : kEscapedInText)[static_cast<unsigned char>(c)]) continue;
    out.append(text.substr(from, k - from));
    out.append(escapeOf(c));
    from = k + 1;
  }
  out.append(text.substr(from));
}

// The encodings expat reads, and so the output is written in.
enum class Encoding { Utf8, Latin1, Ascii, Utf16Le, Utf16Be };

// A document's encoding as its first bytes tell it, and whether they are
// a byte-order mark.
struct DocumentStart {
  Encoding encoding = Encoding::Utf8;
  bool byteOrderMark = false;
};

// What the first bytes of a document (first: as many as there are, up to a
// few) say of its encoding: a byte-order mark, or the "<" of UTF-16 text;
// UTF-8 when they say nothing.
DocumentStart documentStart(std::string_view first);

// Whether two encoding names are the same, in any case.
bool sameName(std::string_view a, std::string_view b);

// Appends the character code (a Unicode scalar value, at most 0x10FFFF) to
// out in UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);

// Appends UTF-8 text (as expat hands it over) in `encoding`. A character
// the encoding cannot hold came from a character reference and is written
// as one again.
void appendEncoded(std::string& out, std::string_view utf8, Encoding encoding);

// The LFs in text, eight bytes at a time: a byte of x = word ^ LFs is zero
// exactly where the word holds an LF, and each such byte gets its top bit
// set in y (no carry crosses a byte, so no other byte does).
inline long long countLineFeeds(std::string_view text) {
  constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0Aull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  long long count = 0;
  std::size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + k, 8);
    const std::uint64_t x = word ^ kLineFeeds;
    const std::uint64_t y = ~(((x & kLow7) + kLow7) | x | kLow7);
    count += static_cast<long long>((y >> 7) * 0x0101010101010101ull >> 56);  // the top bits summed
  }
  for (; k < text.size(); ++k) count += text[k] == '\n';
  return count;
}

// Line breaks as XML counts them (LF, CR LF, a lone CR), over text that
// arrives in pieces (a CR LF may be cut between two).
class LineBreaks {
 public:
  void add(std::string_view text) {
    if (!afterCr_ && text.find('\r') == std::string_view::npos) {
      count_ += countLineFeeds(text);
      return;
    }
    for (const char c : text) {
      if (c == '\n') {
        if (!afterCr_) ++count_;
        afterCr_ = false;
      } else {
        afterCr_ = c == '\r';
        if (afterCr_) ++count_;
      }
    }
  }
  long long count() const { return count_; }
  // Whether the text so far ends with a CR (counted already; the parser
  // counts one at the document's very end only once it knows no LF follows).
  bool endsWithCr() const { return afterCr_; }

 private:
  long long count_ = 0;
  bool afterCr_ = false;
};

// The name without its namespace prefix ("vot:TABLE" is a TABLE).
std::string_view localName(std::string_view name);

}  // namespace quelmar::batch
