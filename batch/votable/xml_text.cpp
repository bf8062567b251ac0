/*
 * Turns UTF-8 text into what an XML document needs, and reads names and encodings back from one.
 * The encoding guessed from a document's first bytes is of the same type that the re-encoding step
 * takes, so output can follow the input. Re-encoding copies UTF-8 whole and otherwise decodes one
 * code point at a time. The functions share no state, and those that write append to the caller's
 * string.
 */
#include "batch/votable/xml_text.h"

#include <algorithm>
#include <cstdint>

namespace quelmar::batch {

std::string escaped(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, attribute);
  return out;
}

DocumentStart documentStart(std::string_view first) {
  // substr clamps to what is there, so an input shorter than a mark compares unequal instead of
  // failing.
  if (first.substr(0, 3) == "\xEF\xBB\xBF") return {Encoding::Utf8, true};
  if (first.substr(0, 2) == "\xFF\xFE") return {Encoding::Utf16Le, true};
  if (first.substr(0, 2) == "\xFE\xFF") return {Encoding::Utf16Be, true};
  if (first.size() >= 2 && first[0] == '<' && first[1] == '\0') return {Encoding::Utf16Le, false};
  if (first.size() >= 2 && first[0] == '\0' && first[1] == '<') return {Encoding::Utf16Be, false};
  return {};
}

bool sameName(std::string_view a, std::string_view b) {
  // Sizes are compared first, as std::equal reads b for the length of a. Setting bit 0x20 takes
  // 'U' (0x55) to 'u' (0x75) and leaves digits and '-' alone.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// UTF-8 text (as expat hands it over) in the document's encoding. A
// character the encoding cannot hold came from a character reference and
// is written as one again.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void appendEncoded(std::string& out, std::string_view utf8, Encoding encoding) {
  if (encoding == Encoding::Utf8) {
    out.append(utf8);
    return;
  }
  for (std::size_t k = 0; k < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[k]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
    // The bound on k + n keeps a sequence cut short at the end from being read past it.
    for (int n = 1; n < length && k + static_cast<std::size_t>(n) < utf8.size(); ++n) {
      code =
          code << 6 | (static_cast<unsigned char>(utf8[k + static_cast<std::size_t>(n)]) & 0x3Fu);
    }
    k += static_cast<std::size_t>(length);
    if (encoding == Encoding::Latin1 || encoding == Encoding::Ascii) {
      const std::uint32_t limit = encoding == Encoding::Latin1 ? 0xFF : 0x7F;
      if (code <= limit) {
        out += static_cast<char>(code);
      } else {
        // In Latin1, 0x20AC is written as "&#8364;", in decimal.
        out += "&#" + std::to_string(code) + ';';
      }
      continue;
    }
    const auto unit = [&](std::uint32_t value) {
      const char high = static_cast<char>(value >> 8), low = static_cast<char>(value & 0xFF);
      if (encoding == Encoding::Utf16Le) {
        out += low;
        out += high;
      } else {
        out += high;
        out += low;
      }
    };
    if (code < 0x10000) {
      unit(code);
    } else {
      // 0x1F600 leaves 0xF600, whose upper and lower ten bits give the pair D83D DE00.
      code -= 0x10000;
      unit(0xD800 | code >> 10);
      unit(0xDC00 | (code & 0x3FF));
    }
  }
}

// The name without its namespace prefix ("vot:TABLE" is a TABLE).
std::string_view localName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  // The result views the caller's characters, so it lives only as long as they do.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace quelmar::batch
