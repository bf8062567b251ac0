/*
 * Copies an XML table document from input to output while adding result columns to its first
 * TABLE. runVoTable reads blocks and hands them to VoTableRun::feed; expat's callbacks rebuild the
 * markup as UTF-8 in out_, and flush writes that in the document's encoding. The FIELDs have to
 * come before the rows, as they give both the choice of columns and the byte layout by which
 * BINARY2 rows are cut. TABLEDATA rows are gathered as text cells and written at the closing TR;
 * BINARY2 rows are decoded from base64, transformed and encoded again. A failure inside a callback
 * is kept in error_ and thrown by feed after expat returns.
 */
#include "votable.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_error.h"
#include "big_endian.h"
#include "catalogue/output_columns.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

// expat hands text over with its references already resolved, so the special characters have to be
// turned back into references. The closing angle bracket is among them because it may not follow
// two closing square brackets in character data. A double quote matters only in attributes, which
// attributesText delimits with that character.
std::string escaped(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A FIELD's layout in a BINARY2 row.
struct FieldLayout {
  std::string datatype;
  std::size_t elementSize = 0;  // bytes of one element; 0 for bit
  // For a variable field this is the product of the fixed sizes only, 3 for "3x*"; the count
  // stored in the row is multiplied by it.
  std::size_t count = 1;        // elements of a fixed-size field
  bool variable = false;        // arraysize "*" or "N*": a 4-byte count first
};

// The names are compared exactly, so an absent or differently capitalised datatype throws. Without
// a known width the start of the next field in a row could not be found. A bit has size 0 because
// bits are packed eight to a byte, and callers branch on that 0.
std::size_t elementSize(const std::string& datatype) {
  static const std::pair<const char*, std::size_t> sizes[] = {
      {"boolean", 1}, {"unsignedByte", 1}, {"short", 2},          {"int", 4},
      {"long", 8},    {"char", 1},         {"unicodeChar", 2},    {"float", 4},
      {"double", 8},  {"floatComplex", 8}, {"doubleComplex", 16}, {"bit", 0}};
  for (const auto& [name, size] : sizes) {
    if (datatype == name) return size;
  }
  throw BatchError("FIELD datatype \"" + datatype + "\" is not a VOTable datatype");
}

// The bytes of a BINARY2 row the tool holds at most, like the text
// formats' longest record.
constexpr std::size_t kMaxRowBytes = kMaxRecordBytes;

// a * b, or nullopt past kMaxRowBytes (or on overflow).
std::optional<std::size_t> boundedProduct(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > kMaxRowBytes) return std::nullopt;
  return product;
}

// Reads arraysize one part at a time between the "x" marks. "3x2" gives count 6; "3x10*" gives
// count 3 and variable, the 10 being checked as a number but not multiplied in. An absent
// arraysize means a single element.
FieldLayout layoutOf(const std::string& name, const std::string& datatype,
                     const std::string& arraysize) {
  FieldLayout layout;
  layout.datatype = datatype;
  layout.elementSize = elementSize(datatype);
  if (arraysize.empty()) return layout;
  // "N", "N*", "*", "NxM", "NxM*": the product of the sizes; only the last
  // may vary ("*" alone, or an upper bound N*).
  const std::string what = "FIELD " + name + ": arraysize=\"" + arraysize + "\"";
  std::size_t product = 1;
  std::size_t start = 0;
  while (true) {
    // With no further "x", find returns npos, which min turns into the end of the text; that is
    // also how the last part is recognised.
    const std::size_t end = std::min(arraysize.find('x', start), arraysize.size());
    std::string_view part = std::string_view(arraysize).substr(start, end - start);
    const bool last = end == arraysize.size();
    if (last && !part.empty() && part.back() == '*') {
      layout.variable = true;
      part.remove_suffix(1);
    }
    // Only a final "*" may stand without digits, so "3x" and "x3" are refused here. A "*" before
    // the last part is refused by the digit test below.
    if (part.empty() && !(last && layout.variable)) {
      throw BatchError(what + " is not an array size (sizes such as 5, 3x2, 10* or *)");
    }
    std::size_t size = 0;
    for (const char digit : part) {
      if (digit < '0' || digit > '9') {
        throw BatchError(what + " is not an array size (sizes such as 5, 3x2, 10* or *)");
      }
      // Checked after each digit, so a long run of digits is stopped before it can wrap round to a
      // small size.
      if (__builtin_mul_overflow(size, std::size_t{10}, &size) ||
          __builtin_add_overflow(size, static_cast<std::size_t>(digit - '0'), &size) ||
          size > kMaxRowBytes) {
        throw BatchError(what + " is larger than a row may be");
      }
    }
    // A variable last size is an upper bound: the row holds the count.
    if (!part.empty() && !(last && layout.variable)) {
      const std::optional<std::size_t> grown = boundedProduct(product, size);
      if (!grown) throw BatchError(what + " is larger than a row may be");
      product = *grown;
    }
    if (last) break;
    start = end + 1;
  }
  layout.count = product;
  // Bits take whole bytes, so 12 bits count as 2. Checking the field's full byte size here lets
  // fixedRowBytes multiply count by element size without an overflow test of its own.
  const std::size_t bytes = layout.elementSize == 0 ? (product + 7) / 8 : product;
  if (!boundedProduct(bytes, std::max<std::size_t>(1, layout.elementSize))) {
    throw BatchError(what + " is larger than a row may be");
  }
  return layout;
}

// The number in a BINARY2 cell of a scalar numeric field, if any.
std::optional<float> binaryValue(const FieldLayout& field, const unsigned char* bytes) {
  const std::string& type = field.datatype;
  // The bytes are read into an unsigned integer first; the branches below then reinterpret that
  // pattern by datatype.
  const std::uint64_t raw = readBigEndian(bytes, field.elementSize);
  double value = 0.0;
  if (type == "double") {
    value = bitPattern<double>(raw);
  } else if (type == "float") {
    value = bitPattern<float>(static_cast<std::uint32_t>(raw));
  } else if (type == "short") {
    // Narrowing to the signed type of the same width restores the sign: 0xFFFF in a short is -1,
    // not 65535. An unsignedByte is left as it is, from 0 to 255.
    value = static_cast<std::int16_t>(raw);
  } else if (type == "int") {
    value = static_cast<std::int32_t>(raw);
  } else if (type == "long") {
    // A long beyond 2 to the power 53 is rounded here, as a double cannot hold each integer of
    // that size.
    value = static_cast<double>(static_cast<std::int64_t>(raw));
  } else if (type == "unsignedByte") {
    value = static_cast<double>(raw);
  } else {
    return std::nullopt;
  }
  return storedSingle(value);
}

// The position of a character is its 6-bit value. base64Value is the inverse of this table, so the
// two have to agree.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 covers the padding sign and white space as well as foreign characters; decodeBase64 skips
// them alike.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The encodings expat reads, and so the output is written in.
enum class Encoding { Utf8, Latin1, Ascii, Utf16Le, Utf16Be };

// What the first bytes of a document say of its encoding: a byte-order
// mark, or the "<" of UTF-16 text.
struct DocumentStart {
  Encoding encoding = Encoding::Utf8;
  // Remembered so that flush can put the same mark at the head of the output.
  bool byteOrderMark = false;
};

// Without a mark, the zero byte beside the opening "<" shows the byte order of UTF-16: after it
// for little endian, before it for big endian. Anything else, including an input of fewer than two
// bytes, counts as UTF-8 until the XML declaration says otherwise.
DocumentStart documentStart(std::string_view first) {
  if (first.substr(0, 3) == "\xEF\xBB\xBF") return {Encoding::Utf8, true};
  if (first.substr(0, 2) == "\xFF\xFE") return {Encoding::Utf16Le, true};
  if (first.substr(0, 2) == "\xFE\xFF") return {Encoding::Utf16Be, true};
  if (first.size() >= 2 && first[0] == '<' && first[1] == '\0') return {Encoding::Utf16Le, false};
  if (first.size() >= 2 && first[0] == '\0' && first[1] == '<') return {Encoding::Utf16Be, false};
  return {};
}

// Setting bit 0x20 makes an ASCII capital equal to its small letter and leaves digits and the
// hyphen alone, which is what the encoding names compared here are made of.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// UTF-8 text (as expat hands it over) in the document's encoding. A
// character the encoding cannot hold came from a character reference and
// is written as one again.
void appendEncoded(std::string& out, std::string_view utf8, Encoding encoding) {
  if (encoding == Encoding::Utf8) {
    out.append(utf8);
    return;
  }
  for (std::size_t k = 0; k < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[k]);
    // The lead byte tells the length of the sequence, and its remaining low bits start the code
    // point. For the bytes C3 A9 the length is 2, the lead gives 3, and 3 shifted by 6 with 0x29
    // added is 0xE9.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
    // The second condition keeps the loop inside the text should a sequence be cut short at its
    // end.
    for (int n = 1; n < length && k + static_cast<std::size_t>(n) < utf8.size(); ++n) {
      code =
          code << 6 | (static_cast<unsigned char>(utf8[k + static_cast<std::size_t>(n)]) & 0x3Fu);
    }
    k += static_cast<std::size_t>(length);
    if (encoding == Encoding::Latin1 || encoding == Encoding::Ascii) {
      // Latin-1 and ASCII codes equal their Unicode code points, so up to the limit the code is
      // the byte itself. The euro sign, U+20AC, lies past both limits and becomes a decimal
      // reference to 8364.
      const std::uint32_t limit = encoding == Encoding::Latin1 ? 0xFF : 0x7F;
      if (code <= limit) {
        out += static_cast<char>(code);
      } else {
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
      // Code points past 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
      // subtraction; its upper bits give D83D and its lower ten bits DE00.
      code -= 0x10000;
      unit(0xD800 | code >> 10);
      unit(0xDC00 | (code & 0x3FF));
    }
  }
}

// The name without its namespace prefix ("vot:TABLE" is a TABLE).
std::string_view localName(std::string_view name) {
  // The parser is created without namespace processing, so names arrive with their prefix and have
  // to be stripped before they are compared.
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Turns expat's events into output text. Call feed for the blocks in order, the final time with
// last set, and then finish. The object keeps references to the writer and the overrides, so both
// must outlive it.
class VoTableRun {
 public:
  VoTableRun(const ByteWriter& output, const ColumnOverrides& overrides, DocumentStart start)
      : output_(output), overrides_(overrides), start_(start), encoding_(start.encoding) {
    // No encoding forced: expat follows the document's declaration or mark.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) throw std::bad_alloc();
    // expat's callbacks are plain functions; this pointer is how the static handlers get back to
    // the object, so it must stay at one address while parsing.
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, &VoTableRun::onDeclaration);
    XML_SetElementHandler(parser_, &VoTableRun::onStart, &VoTableRun::onEnd);
    XML_SetCharacterDataHandler(parser_, &VoTableRun::onText);
    XML_SetCommentHandler(parser_, &VoTableRun::onComment);
    XML_SetProcessingInstructionHandler(parser_, &VoTableRun::onInstruction);
  }
  ~VoTableRun() { XML_ParserFree(parser_); }
  // A copy would free the same parser a second time, and the parser would still call back into the
  // first object.
  VoTableRun(const VoTableRun&) = delete;
  VoTableRun& operator=(const VoTableRun&) = delete;

  // A call with last set tells expat that the document is complete, so an unclosed element is
  // reported then. The size must fit an int, as it does for the blocks of runVoTable.
  void feed(const char* bytes, std::size_t size, bool last) {
    if (XML_Parse(parser_, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
      // Looked at first, because after XML_StopParser expat reports only that parsing was aborted,
      // while error_ holds the real reason and its line.
      if (!error_.empty()) throw BatchError(error_);
      const XML_Error code = XML_GetErrorCode(parser_);
      const std::string where = "line " + std::to_string(XML_GetCurrentLineNumber(parser_));
      if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
        throw BatchError(where + ": the document's encoding" +
                         (declaredEncoding_.empty() ? "" : " (" + declaredEncoding_ + ")") +
                         " is not one quelmar-batch reads (UTF-8, UTF-16, ISO-8859-1, "
                         "US-ASCII), or its bytes do not match it");
      }
      throw BatchError(where + ": not a well-formed VOTable (" + XML_ErrorString(code) + ")");
    }
    // Emptying out_ after each block makes it grow with the block and not with the document.
    flush();
  }

  // The check for a TABLE can only be made at the end, when the copied document has already gone
  // to the output.
  RowCounts finish() {
    if (!tableSeen_) throw BatchError("the VOTable holds no TABLE");
    flush();
    return counts_;
  }

 private:
  struct Cell {
    std::string attributes;  // as written: ' ID="c1"' ...
    std::string text;
  };

  static void onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                            int standalone) {
    auto* run = static_cast<VoTableRun*>(self);
    if (version != nullptr) run->version_ = version;
    if (encoding != nullptr) run->declaredEncoding_ = encoding;
    run->standalone_ = standalone;
    // Names not matched below leave encoding_ as the first bytes set it. A plain "UTF-16" says
    // nothing of byte order, so that order has to come from documentStart.
    const std::string_view name = run->declaredEncoding_;
    if (sameName(name, "ISO-8859-1")) {
      run->encoding_ = Encoding::Latin1;
    } else if (sameName(name, "US-ASCII")) {
      run->encoding_ = Encoding::Ascii;
    } else if (sameName(name, "UTF-16LE")) {
      run->encoding_ = Encoding::Utf16Le;
    } else if (sameName(name, "UTF-16BE")) {
      run->encoding_ = Encoding::Utf16Be;
    }
  }
  static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<VoTableRun*>(self)->start(name, attributes);
  }
  static void onEnd(void* self, const XML_Char* name) { static_cast<VoTableRun*>(self)->end(name); }
  static void onText(void* self, const XML_Char* text, int length) {
    static_cast<VoTableRun*>(self)->text({text, static_cast<std::size_t>(length)});
  }
  static void onComment(void* self, const XML_Char* text) {
    auto* run = static_cast<VoTableRun*>(self);
    // A comment is written as soon as it is met, so one inside a TR lands before that row, which
    // is written only when it ends.
    run->closePendingTag();
    run->out_ += "<!--" + std::string(text) + "-->";
  }
  static void onInstruction(void* self, const XML_Char* target, const XML_Char* data) {
    auto* run = static_cast<VoTableRun*>(self);
    run->closePendingTag();
    run->out_ += "<?" + std::string(target) + " " + data + "?>";
  }

  // Stops the parse with a message of our own.
  void fail(const std::string& message) {
    // Only the first message is kept, since it names the cause and the line where it arose.
    if (error_.empty()) {
      error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + message;
    }
    // This makes XML_Parse return an error once the callback is over. expat may still deliver an
    // event or two before that, which is why start, end and text begin by testing error_.
    XML_StopParser(parser_, XML_FALSE);
  }

  // A start tag is left without its closing bracket until it is known whether the element has
  // content. Call this before appending content to out_, or the content would land inside the tag.
  void closePendingTag() {
    if (pendingTag_) {
      out_ += '>';
      pendingTag_ = false;
    }
  }

  // expat passes names and values alternately, ended by a null pointer. Each pair is written with
  // a leading space, so the result can follow an element name directly.
  static std::string attributesText(const XML_Char** attributes) {
    std::string out;
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      out += ' ' + std::string(attributes[k]) + "=\"" + escaped(attributes[k + 1], true) + '"';
    }
    return out;
  }

  void writeStart(std::string_view name, const XML_Char** attributes) {
    closePendingTag();
    out_ += '<';
    out_.append(name);
    out_ += attributesText(attributes);
    pendingTag_ = true;  // closed as "/>" if the element ends at once
  }

  void writeEnd(std::string_view name) {
    // The tag is still pending only when nothing was written since the start of this element, so
    // the short form for an empty element is right.
    if (pendingTag_) {
      out_ += "/>";
      pendingTag_ = false;
      return;
    }
    out_ += "</" + std::string(name) + '>';
  }

  // An absent attribute and an empty one both give an empty string, and callers treat them alike.
  static std::string attribute(const XML_Char** attributes, const char* wanted) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      if (std::strcmp(attributes[k], wanted) == 0) return attributes[k + 1];
    }
    return {};
  }

  void start(std::string_view name, const XML_Char** attributes) {
    if (!error_.empty()) return;
    // Raised before the early returns below, because end lowers it for elements inside rows too;
    // otherwise tableDepth_ would no longer match the closing TABLE.
    ++depth_;
    const std::string_view local = localName(name);
    if (inRow_) {
      // Nothing inside a TR is written yet. A TD opens a new cell, other elements leave no markup
      // of their own, and the row goes out when its TR closes.
      if (local == "TD") {
        inCell_ = true;
        cells_.push_back({attributesText(attributes), {}});
      }
      return;
    }
    // Restricts the tests below to direct children of the table, so that a LINK nested in a FIELD
    // does not bring the new FIELDs in too early.
    const bool inTableItself = inTable_ && depth_ == tableDepth_ + 1;
    if (local == "TABLE" && !tableSeen_) {
      tableSeen_ = true;
      inTable_ = true;
      tableDepth_ = depth_;
      // What is left after removing the local name: "vot:TABLE" has 9 characters, its local name
      // 5, so the prefix is the first 4, "vot:".
      prefix_ = name.substr(0, name.size() - local.size());
    } else if (inTableItself && !fieldsAdded_ && (local == "LINK" || local == "DATA")) {
      // The table's LINKs and DATA follow its FIELDs: the new ones go here.
      addResultFields();
      if (!error_.empty()) return;
    }
    if (inTableItself && local == "FIELD") {
      std::string fieldName = attribute(attributes, "name");
      if (fieldName.empty()) fieldName = attribute(attributes, "ID");
      // header_ and fields_ grow together, one entry for each FIELD in document order. An index in
      // choice_ therefore serves for both of them and for the cells of a row.
      header_.push_back(fieldName);
      // The exception is turned into fail here, because it must not unwind through expat's C code,
      // which made this call.
      try {
        fields_.push_back(layoutOf(fieldName, attribute(attributes, "datatype"),
                                   attribute(attributes, "arraysize")));
      } catch (const BatchError& error) {
        fail(error.what());
        return;
      }
      if (!fixedRowBytes(fields_.back())) return;
    } else if (inTable_ && local == "TABLEDATA") {
      tableData_ = true;
    } else if (inTable_ && (local == "BINARY" || local == "FITS")) {
      fail(std::string(local) + " serialization is not supported (TABLEDATA and BINARY2 are)");
      return;
    } else if (inTable_ && local == "BINARY2") {
      binary2_ = true;
    } else if (binary2_ && local == "STREAM") {
      if (!attribute(attributes, "href").empty()) {
        fail("a STREAM kept in another file (href) is not supported");
        return;
      }
      writeStart(name, attributes);
      // Rows are appended to the stream without going through closePendingTag, so its start tag
      // has to be finished here.
      closePendingTag();
      inStream_ = true;
      return;
    } else if (tableData_ && local == "TR") {
      // The row itself skips writeStart, so the tag of the enclosing TABLEDATA, which may still be
      // open, is closed here.
      closePendingTag();
      inRow_ = true;
      cells_.clear();
      rowBytes_ = 0;
      rowAttributes_ = attributesText(attributes);
      return;
    }
    writeStart(name, attributes);
  }

  void end(std::string_view name) {
    if (!error_.empty()) return;
    const std::string_view local = localName(name);
    // Keeps the depth of the element that is ending, the value start had for it, for the
    // comparison with tableDepth_.
    const int depth = depth_--;
    if (inRow_) {
      if (local == "TD") inCell_ = false;
      if (local == "TR") {
        inRow_ = false;
        writeTableRow();
      }
      return;
    }
    if (inStream_ && local == "STREAM") {
      inStream_ = false;
      // decodeBase64 removes each complete row, so bytes left over at the end belong to a row that
      // was cut short.
      if (!binaryIn_.empty()) {
        fail("the BINARY2 stream ends inside a row");
        return;
      }
      base64Bits_ = 0;  // what is left of the last quantum is padding
      endBase64();
      out_ += '\n';
    }
    if (local == "TABLE" && inTable_ && depth == tableDepth_) {
      if (!fieldsAdded_) addResultFields();  // a table with no rows
      if (!error_.empty()) return;
      inTable_ = false;
    }
    if (local == "TABLEDATA") tableData_ = false;
    if (local == "BINARY2") binary2_ = false;
    writeEnd(name);
  }

  void text(std::string_view chars) {
    if (!error_.empty()) return;
    if (inRow_) {
      if (!inCell_) return;  // the blanks between cells are written anew
      // Adds up the cell text of the whole row, not of one cell, because all of it is held in
      // memory until the TR closes.
      rowBytes_ += chars.size();
      if (rowBytes_ > kMaxRowBytes) {
        fail("a TR longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
        return;
      }
      // expat may deliver the text of one cell in several pieces, so each piece is appended to
      // what is there.
      cells_.back().text.append(chars);
      return;
    }
    if (inStream_) {
      decodeBase64(chars);
      return;
    }
    closePendingTag();
    out_ += escaped(chars, false);
  }

  // Whether the fixed part of a BINARY2 row stays within kMaxRowBytes with
  // this field; fails the parse when not.
  bool fixedRowBytes(const FieldLayout& field) {
    // A variable field counts only for the 4 bytes of its count, as its contents differ from row
    // to row and are checked in rowSize.
    const std::size_t bytes = field.variable           ? 4
                              : field.elementSize == 0 ? (field.count + 7) / 8
                                                       : field.count * field.elementSize;
    fixedRowBytes_ += bytes;
    if (fixedRowBytes_ <= kMaxRowBytes) return true;
    fail("the FIELDs make a row longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
    return false;
  }

  // After the table's FIELDs: the columns are known, so the new FIELDs go here.
  void addResultFields() {
    fieldsAdded_ = true;
    try {
      choice_ = detectColumns(header_, overrides_);
    } catch (const BatchError& error) {
      fail(error.what());
      return;
    }
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      // A negative index means that no column was found or named for this role, so there is no
      // FIELD to check.
      if (choice_[role] < 0) continue;
      const FieldLayout& field = fields_[static_cast<std::size_t>(choice_[role])];
      // Each chosen column must hold one number per row. The test applies to TABLEDATA tables too,
      // although their cells are read as text.
      if (field.count != 1 || field.variable || field.elementSize == 0 ||
          field.datatype == "char" || field.datatype == "unicodeChar" ||
          field.datatype == "boolean") {
        fail("FIELD " + header_[static_cast<std::size_t>(choice_[role])] + " for " +
             std::string(kInputQuantities[role].description) + " is not a numeric scalar");
        return;
      }
    }
    closePendingTag();
    const auto names = addedColumnNames(header_);
    for (std::size_t k = 0; k < kAddedColumnCount; ++k) {
      const bool isStatus = k == kResultFieldCount;
      // The text carries the quotes between two attributes: it closes datatype and opens arraysize
      // for the status, or unit for a result. The line that writes the FIELD adds the outer
      // quotes.
      const std::string type =
          isStatus ? "char\" arraysize=\"*"
                   : std::string(kResultVoTableDatatype) + "\" unit=\"" + std::string(kResultUnit);
      const std::string_view ucd = isStatus ? kStatusUcd : kResultQuantities[k].ucd;
      out_ += "<" + prefix_ + "FIELD name=\"" + escaped(names[k], true) + "\" datatype=\"" + type +
              "\" ucd=\"" + std::string(ucd) + "\"/>\n";
    }
  }

  void writeCell(std::string_view attributes, std::string_view text) {
    out_ += '<' + prefix_ + "TD";
    out_.append(attributes);
    if (text.empty()) {
      out_ += "/>";
      return;
    }
    out_ += '>' + escaped(text, false) + "</" + prefix_ + "TD>";
  }

  // Writes the held row in the order of the FIELDs: the input cells with their attributes, then
  // the results, then the status. It runs when the TR closes, since the number of cells and all
  // inputs are known only then.
  void writeTableRow() {
    ++counts_.rows;
    out_ += '<' + prefix_ + "TR" + rowAttributes_ + '>';
    const std::size_t columns = header_.size();
    for (std::size_t k = 0; k < std::min(columns, cells_.size()); ++k) {
      writeCell(cells_[k].attributes, cells_[k].text);
    }
    if (cells_.size() != columns) {
      // Kept whole and flagged, each cell under its FIELD: a short row
      // padded, a long one's surplus cells after the status.
      for (std::size_t k = cells_.size(); k < columns; ++k) writeCell({}, {});
      for (std::size_t k = 0; k < kResultFieldCount; ++k) writeCell({}, {});
      writeCell({}, kWrongFieldCountStatus);
      for (std::size_t k = columns; k < cells_.size(); ++k) {
        writeCell(cells_[k].attributes, cells_[k].text);
      }
      out_ += "</" + prefix_ + "TR>\n";
      // Such a row is not transformed and returns before countStar, so it is counted here.
      ++counts_.wrongFieldCount;
      return;
    }
    InputTexts inputs;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      const int column = choice_[role];
      // The views point into cells_, which stays unchanged until the next TR. A role without a
      // column gets an empty view, the same as an empty cell.
      inputs[role] = column >= 0 ? std::string_view(cells_[static_cast<std::size_t>(column)].text)
                                 : std::string_view();
    }
    const TransformOutcome outcome = transformTexts(inputs);
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      // completed is tested first, so a result is not looked at for a rejected star. A value its
      // quantity does not show also becomes an empty cell.
      const bool shown = outcome.completed() && kResultQuantities[k].shows(outcome.result(k));
      writeCell({}, shown ? outcome.results[k].view() : std::string_view());
    }
    writeCell({}, outcome.message);
    out_ += "</" + prefix_ + "TR>\n";
    counts_.countStar(statusCode(outcome));
  }

  // Bits and bytes left over stay in the members between calls, because expat may split the text
  // at any character. For "TW" the values 19 and 22 make 12 bits; the upper 8 give byte 77 and 4
  // bits wait for the next character.
  void decodeBase64(std::string_view chars) {
    for (char c : chars) {
      const int value = base64Value(c);
      if (value < 0) continue;  // blanks, line breaks and the padding
      base64Word_ = base64Word_ << 6 | static_cast<std::uint32_t>(value);
      base64Bits_ += 6;
      if (base64Bits_ >= 8) {
        base64Bits_ -= 8;
        binaryIn_.push_back(static_cast<unsigned char>(base64Word_ >> base64Bits_));
        // Drops the bits already used, so the word holds only the waiting ones and has room for
        // the next 6.
        base64Word_ &= (1u << base64Bits_) - 1;
      }
    }
    std::size_t offset = 0;
    // Handles as many whole rows as have arrived. The loop ends when the next row is incomplete or
    // when rowSize has failed the parse.
    while (const std::optional<std::size_t> size = rowSize(offset)) {
      transformBinaryRow(binaryIn_.data() + offset, *size);
      offset += *size;
    }
    // Done once per call and not per row, so the unfinished tail is moved to the front a single
    // time.
    binaryIn_.erase(binaryIn_.begin(), binaryIn_.begin() + static_cast<long>(offset));
  }

  // The bytes of the BINARY2 row at offset, when all of it has arrived. A
  // row whose counts make it longer than kMaxRowBytes fails the parse.
  std::optional<std::size_t> rowSize(std::size_t offset) {
    if (!error_.empty()) return std::nullopt;
    // A row starts with its null mask, one bit for each field rounded up to whole bytes. One
    // variable char field holding 5 characters thus makes a row of 1 + 4 + 5 = 10 bytes.
    std::size_t bytes = (fields_.size() + 7) / 8;
    for (const FieldLayout& field : fields_) {
      std::size_t count = field.count;
      if (field.variable) {
        // The count itself has not fully arrived, so the length cannot be known yet; the next call
        // starts again from the beginning of the row.
        if (offset + bytes + 4 > binaryIn_.size()) return std::nullopt;
        const std::optional<std::size_t> elements =
            boundedProduct(static_cast<std::size_t>(
                               readBigEndian<std::uint32_t>(binaryIn_.data() + offset + bytes)),
                           std::max<std::size_t>(1, field.count));
        if (!elements) {
          fail("a BINARY2 row longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
          return std::nullopt;
        }
        count = *elements;
        bytes += 4;
      }
      const std::optional<std::size_t> cell = field.elementSize == 0
                                                  ? std::optional<std::size_t>((count + 7) / 8)
                                                  : boundedProduct(count, field.elementSize);
      // Tested before asking whether the bytes have arrived, so a huge count fails at once and
      // does not make the tool gather input for it.
      if (!cell || (bytes += *cell) > kMaxRowBytes) {
        fail("a BINARY2 row longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
        return std::nullopt;
      }
    }
    if (offset + bytes > binaryIn_.size()) return std::nullopt;
    return bytes;
  }

  // The row must be complete and its size must come from rowSize, which has already bounded the
  // counts; they are read again here without checks.
  void transformBinaryRow(const unsigned char* row, std::size_t size) {
    ++counts_.rows;
    const std::size_t maskBytes = (fields_.size() + 7) / 8;
    InputValues values;
    std::size_t at = maskBytes;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      const FieldLayout& field = fields_[k];
      std::size_t count = field.count;
      if (field.variable) {
        count = static_cast<std::size_t>(readBigEndian<std::uint32_t>(row + at)) *
                std::max<std::size_t>(1, field.count);
        at += 4;
      }
      // The highest bit of the first byte belongs to field 0. Field 9 is found in byte 1 after a
      // shift by 6.
      const bool isNull = (row[k / 8] >> (7 - k % 8) & 1) != 0;
      for (std::size_t role = 0; role < kRoleCount; ++role) {
        // A null cell leaves the role's value as it was initialised, just as for a role that has
        // no column.
        if (choice_[role] == static_cast<int>(k) && !isNull)
          values[role] = binaryValue(field, row + at);
      }
      // A null field still takes up its bytes in the row, so the position advances whether or not
      // the value was used.
      at += field.elementSize == 0 ? (count + 7) / 8 : count * field.elementSize;
    }
    const StarTransform star = transformValues(values);
    counts_.countStar(statusCode(star));
    // The new row: a null mask one field per bit for every field, the input
    // fields' bytes as they were, the results, the status.
    const std::size_t fieldsOut = fields_.size() + kAddedColumnCount;
    // The mask has to be built anew because the added fields can make it longer: 7 input fields
    // need 1 byte, but with the 19 new ones 26 bits need 4. The bits of the added fields stay 0.
    std::vector<unsigned char> out((fieldsOut + 7) / 8, 0);
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if ((row[k / 8] >> (7 - k % 8) & 1) != 0)
        out[k / 8] |= static_cast<unsigned char>(0x80 >> (k % 8));
    }
    // Starts after the old mask, which the new one replaces. The counts of variable fields are
    // copied along with their contents.
    out.insert(out.end(), row + maskBytes, row + size);
    for (const float value : resultValuesOrNaN(star)) {
      appendBigEndian(out, bitPattern<std::uint32_t>(value));
    }
    const std::size_t length = std::strlen(star.message);
    // The status FIELD is declared as char with arraysize "*", so its text needs a 4-byte count in
    // front.
    appendBigEndian(out, static_cast<std::uint32_t>(length));
    out.insert(out.end(), star.message, star.message + length);
    encodeBase64(out);
  }

  // Rows need not be multiples of three bytes long, so up to two bytes wait in pendingOut_ for the
  // next row. Padding inside the stream is avoided that way.
  void encodeBase64(const std::vector<unsigned char>& bytes) {
    for (unsigned char byte : bytes) {
      pendingOut_[pendingCount_++] = byte;
      if (pendingCount_ == 3) emitQuantum(3);
    }
  }

  // Writes bytes + 1 characters and fills up to four with padding. The single byte 0x4D gives the
  // values 19 and 16, so "TQ" and two padding signs.
  void emitQuantum(int bytes) {
    const std::uint32_t word = static_cast<std::uint32_t>(pendingOut_[0]) << 16 |
                               static_cast<std::uint32_t>(bytes > 1 ? pendingOut_[1] : 0) << 8 |
                               static_cast<std::uint32_t>(bytes > 2 ? pendingOut_[2] : 0);
    for (int k = 0; k < 4; ++k) {
      out_ += k <= bytes ? kBase64[word >> (18 - 6 * k) & 63] : '=';
    }
    pendingCount_ = 0;
    // 19 groups of four characters make a line of 76. The length carries over from row to row, so
    // line breaks do not follow the rows.
    if ((lineLength_ += 4) >= 76) {
      out_ += '\n';
      lineLength_ = 0;
    }
  }

  void endBase64() {
    // Only the last group may be shorter than three bytes, so this must wait until the stream has
    // ended.
    if (pendingCount_ > 0) emitQuantum(pendingCount_);
  }

  // Writes what has been built, in the document's encoding: first its
  // byte-order mark and XML declaration as the input had them.
  void flush() {
    // Waiting for the first text also means that the XML declaration, which comes before it, has
    // been parsed and encoding_ is settled when the head is written.
    if (out_.empty()) return;
    std::string bytes;
    if (!declared_) {
      declared_ = true;
      if (start_.byteOrderMark) {
        bytes = encoding_ == Encoding::Utf8      ? "\xEF\xBB\xBF"
                : encoding_ == Encoding::Utf16Le ? "\xFF\xFE"
                                                 : "\xFE\xFF";
      }
      const bool utf16 = encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
      // The name the document gave is repeated as it stood; without one, the name follows from the
      // encoding found in the first bytes.
      const std::string name = !declaredEncoding_.empty() ? declaredEncoding_
                               : utf16                    ? "UTF-16"
                                                          : "UTF-8";
      std::string declaration = "<?xml version=\"" + version_ + "\" encoding=\"" + name + '"';
      if (standalone_ >= 0)
        declaration += standalone_ == 1 ? " standalone=\"yes\"" : " standalone=\"no\"";
      declaration += "?>\n";
      // The mark was added as raw bytes, but the declaration is text and has to be encoded like
      // the rest, with two bytes per character in UTF-16.
      appendEncoded(bytes, declaration, encoding_);
    }
    appendEncoded(bytes, out_, encoding_);
    output_(bytes);
    out_.clear();
  }

  const ByteWriter& output_;
  const ColumnOverrides& overrides_;
  const DocumentStart start_;
  XML_Parser parser_;
  std::string out_;  // UTF-8, until flushed
  // Not empty once the run has failed; the handlers then do nothing more and feed throws it.
  std::string error_;
  Encoding encoding_;
  std::string declaredEncoding_;
  std::string version_ = "1.0";
  // The value expat uses for a declaration without standalone; 0 stands for "no" and 1 for "yes".
  int standalone_ = -1;
  bool declared_ = false;
  std::string prefix_;  // of the TABLE's name ("vot:"), given to the new elements
  int depth_ = 0, tableDepth_ = 0;
  bool pendingTag_ = false;
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false, fieldsAdded_ = false;
  std::vector<std::string> header_;
  std::vector<FieldLayout> fields_;
  std::size_t fixedRowBytes_ = 0;
  ColumnChoice choice_{};
  std::string rowAttributes_;
  std::vector<Cell> cells_;
  std::size_t rowBytes_ = 0;
  RowCounts counts_;
  // Decoded bytes not yet cut into rows; between calls of decodeBase64 this is the beginning of
  // one unfinished row.
  std::vector<unsigned char> binaryIn_;
  std::uint32_t base64Word_ = 0;
  int base64Bits_ = 0;
  unsigned char pendingOut_[3] = {};
  int pendingCount_ = 0;
  int lineLength_ = 0;
};

}  // namespace

RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const ColumnOverrides& overrides) {
  std::vector<char> block(1 << 20);
  // The first block is read before the run is made, because its opening bytes decide the starting
  // encoding.
  std::size_t got = input(block.data(), block.size());
  VoTableRun run(output, overrides, documentStart(std::string_view(block.data(), got)));
  while (true) {
    // A read of 0 bytes marks the end of the input and becomes the closing call to the parser. An
    // empty input therefore reaches expat as an empty document and is reported as an error.
    run.feed(block.data(), got, got == 0);
    if (got == 0) break;
    got = input(block.data(), block.size());
  }
  return run.finish();
}

}  // namespace quelmar::batch
