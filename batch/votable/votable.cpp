#include "batch/votable/votable.h"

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

#include "batch/io/big_endian.h"
#include "batch/votable/base64.h"
#include "batch/votable/votable_fields.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/output_columns.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

class VoTableRun {
 public:
  VoTableRun(const ByteWriter& output, const catalogue::ColumnOverrides& overrides,
             catalogue::OptionStyle optionStyle, DocumentStart start)
      : output_(output),
        overrides_(overrides),
        optionStyle_(optionStyle),
        start_(start),
        encoding_(start.encoding) {
    // No encoding forced: expat follows the document's declaration or mark.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, &VoTableRun::onDeclaration);
    XML_SetElementHandler(parser_, &VoTableRun::onStart, &VoTableRun::onEnd);
    XML_SetCharacterDataHandler(parser_, &VoTableRun::onText);
    XML_SetCommentHandler(parser_, &VoTableRun::onComment);
    XML_SetProcessingInstructionHandler(parser_, &VoTableRun::onInstruction);
  }
  ~VoTableRun() { XML_ParserFree(parser_); }
  VoTableRun(const VoTableRun&) = delete;
  VoTableRun& operator=(const VoTableRun&) = delete;

  void feed(const char* bytes, std::size_t size, bool last) {
    if (XML_Parse(parser_, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
      if (!error_.empty()) throw catalogue::CatalogueError(error_);
      const XML_Error code = XML_GetErrorCode(parser_);
      const std::string where = "line " + std::to_string(XML_GetCurrentLineNumber(parser_));
      if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
        throw catalogue::CatalogueError(
            where + ": the document's encoding" +
            (declaredEncoding_.empty() ? "" : " (" + declaredEncoding_ + ")") +
            " is not one quelmar-batch reads (UTF-8, UTF-16, ISO-8859-1, "
            "US-ASCII), or its bytes do not match it");
      }
      throw catalogue::CatalogueError(where + ": not a well-formed VOTable (" +
                                      XML_ErrorString(code) + ")");
    }
    flush();
  }

  RowCounts finish() {
    if (!tableSeen_) throw catalogue::CatalogueError("the VOTable holds no TABLE");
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
    const std::string_view name = run->declaredEncoding_;
    if (run->start_.byteOrderMark) {
      // The mark decides; a declaration of another encoding contradicts it
      // (written as declared, the output would be neither).
      const Encoding mark = run->start_.encoding;
      const bool agrees =
          name.empty() ||
          (mark == Encoding::Utf8
               ? sameName(name, "UTF-8")
               : sameName(name, "UTF-16") ||
                     sameName(name, mark == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE"));
      if (!agrees) {
        run->fail(std::string("the document starts with a ") +
                  (mark == Encoding::Utf8 ? "UTF-8" : "UTF-16") +
                  " byte-order mark but declares the encoding " + run->declaredEncoding_ +
                  ": save it in one encoding");
      }
      return;
    }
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
    if (error_.empty()) {
      error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + message;
    }
    XML_StopParser(parser_, XML_FALSE);
  }

  void closePendingTag() {
    if (pendingTag_) {
      out_ += '>';
      pendingTag_ = false;
    }
  }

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
    if (pendingTag_) {
      out_ += "/>";
      pendingTag_ = false;
      return;
    }
    out_ += "</" + std::string(name) + '>';
  }

  static std::string attribute(const XML_Char** attributes, const char* wanted) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      if (std::strcmp(attributes[k], wanted) == 0) return attributes[k + 1];
    }
    return {};
  }

  void start(std::string_view name, const XML_Char** attributes) {
    if (!error_.empty()) return;
    ++depth_;
    const std::string_view local = localName(name);
    if (inRow_) {
      // A TR's own TDs are its cells; anything else in a row (a nested TR
      // or TD included) only holds text.
      if (local == "TD" && depth_ == rowDepth_ + 1) {
        inCell_ = true;
        cells_.push_back({attributesText(attributes), {}});
      }
      return;
    }
    const bool inTableItself = inTable_ && depth_ == tableDepth_ + 1;
    if (local == "TABLE" && !tableSeen_) {
      tableSeen_ = true;
      inTable_ = true;
      tableDepth_ = depth_;
      prefix_ = name.substr(0, name.size() - local.size());
    } else if (inTableItself && !fieldsAdded_ && (local == "LINK" || local == "DATA")) {
      // The table's LINKs and DATA follow its FIELDs: the new ones go here.
      addResultFields();
      if (!error_.empty()) return;
    }
    if (inTableItself && local == "FIELD") {
      std::string fieldName = attribute(attributes, "name");
      if (fieldName.empty()) fieldName = attribute(attributes, "ID");
      header_.push_back(fieldName);
      try {
        fields_.push_back(layoutOf(fieldName, attribute(attributes, "datatype"),
                                   attribute(attributes, "arraysize")));
      } catch (const catalogue::CatalogueError& error) {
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
      if (!fieldsAdded_) addResultFields();  // rows come: the columns must be known
      if (!error_.empty()) return;
      if (!attribute(attributes, "href").empty()) {
        fail("a STREAM kept in another file (href) is not supported");
        return;
      }
      writeStart(name, attributes);
      closePendingTag();
      inStream_ = true;
      return;
    } else if (tableData_ && local == "TR") {
      // Rows come (in a layout the schema does not have, perhaps): the
      // columns must be known before a cell is read.
      if (!fieldsAdded_) addResultFields();
      if (!error_.empty()) return;
      closePendingTag();
      inRow_ = true;
      rowDepth_ = depth_;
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
    const int depth = depth_--;
    if (inRow_) {
      if (local == "TD" && depth == rowDepth_ + 1) inCell_ = false;
      if (local == "TR" && depth == rowDepth_) {
        inRow_ = false;
        writeTableRow();
      }
      return;
    }
    if (inStream_ && local == "STREAM") {
      inStream_ = false;
      if (!binaryIn_.empty()) {
        fail("the BINARY2 stream ends inside a row");
        return;
      }
      decoder_.finish();  // what is left of the last quantum is padding
      encoder_.finish(out_);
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
      rowBytes_ += chars.size();
      if (rowBytes_ > kMaxRowBytes) {
        fail("a TR longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
        return;
      }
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
      choice_ = catalogue::detectColumns(header_, overrides_, optionStyle_);
    } catch (const catalogue::CatalogueError& error) {
      fail(error.what());
      return;
    }
    for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
      if (choice_[role] < 0) continue;
      const FieldLayout& field = fields_[static_cast<std::size_t>(choice_[role])];
      if (field.count != 1 || field.variable || field.elementSize == 0 ||
          field.datatype == "char" || field.datatype == "unicodeChar" ||
          field.datatype == "boolean") {
        fail(catalogue::notNumericScalar(
            "FIELD " + header_[static_cast<std::size_t>(choice_[role])], role));
        return;
      }
    }
    closePendingTag();
    const auto names = catalogue::addedColumnNames(header_);
    for (std::size_t k = 0; k < catalogue::kAddedColumnCount; ++k) {
      const bool isStatus = k == kResultFieldCount;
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
      writeCell({}, catalogue::kWrongFieldCountStatus);
      for (std::size_t k = columns; k < cells_.size(); ++k) {
        writeCell(cells_[k].attributes, cells_[k].text);
      }
      out_ += "</" + prefix_ + "TR>\n";
      ++counts_.wrongFieldCount;
      return;
    }
    InputTexts inputs;
    for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
      const int column = choice_[role];
      inputs[role] = column >= 0 ? std::string_view(cells_[static_cast<std::size_t>(column)].text)
                                 : std::string_view();
    }
    const TransformOutcome outcome = transformTexts(inputs);
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      const bool shown = outcome.completed() && kResultQuantities[k].shows(outcome.result(k));
      writeCell({}, shown ? outcome.results[k].view() : std::string_view());
    }
    writeCell({}, outcome.message);
    out_ += "</" + prefix_ + "TR>\n";
    counts_.countStar(statusCode(outcome));
  }

  void decodeBase64(std::string_view chars) {
    decoder_.decode(chars, binaryIn_);
    std::size_t offset = 0;
    while (const std::optional<std::size_t> size = rowSize(offset)) {
      transformBinaryRow(binaryIn_.data() + offset, *size);
      offset += *size;
    }
    binaryIn_.erase(binaryIn_.begin(), binaryIn_.begin() + static_cast<long>(offset));
  }

  // The bytes of the BINARY2 row at offset, when all of it has arrived. A
  // row whose counts make it longer than kMaxRowBytes fails the parse.
  std::optional<std::size_t> rowSize(std::size_t offset) {
    if (!error_.empty()) return std::nullopt;
    std::size_t bytes = (fields_.size() + 7) / 8;
    for (const FieldLayout& field : fields_) {
      std::size_t count = field.count;
      if (field.variable) {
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
      if (!cell || (bytes += *cell) > kMaxRowBytes) {
        fail("a BINARY2 row longer than " + std::to_string(kMaxRowBytes >> 20) + " MiB");
        return std::nullopt;
      }
    }
    if (offset + bytes > binaryIn_.size()) return std::nullopt;
    return bytes;
  }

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
      const bool isNull = (row[k / 8] >> (7 - k % 8) & 1) != 0;
      for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
        if (choice_[role] == static_cast<int>(k) && !isNull)
          values[role] = binaryValue(field, row + at);
      }
      at += field.elementSize == 0 ? (count + 7) / 8 : count * field.elementSize;
    }
    const StarTransform star = transformValues(values);
    counts_.countStar(statusCode(star));
    // The new row: a null mask one field per bit for every field, the input
    // fields' bytes as they were, the results, the status.
    const std::size_t fieldsOut = fields_.size() + catalogue::kAddedColumnCount;
    std::vector<unsigned char> out((fieldsOut + 7) / 8, 0);
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if ((row[k / 8] >> (7 - k % 8) & 1) != 0)
        out[k / 8] |= static_cast<unsigned char>(0x80 >> (k % 8));
    }
    out.insert(out.end(), row + maskBytes, row + size);
    for (const float value : resultValuesOrNaN(star)) {
      appendBigEndian(out, bitPattern<std::uint32_t>(value));
    }
    const std::size_t length = std::strlen(star.message);
    appendBigEndian(out, static_cast<std::uint32_t>(length));
    out.insert(out.end(), star.message, star.message + length);
    encoder_.encode(out, out_);
  }

  // Writes what has been built, in the document's encoding: first its
  // byte-order mark and XML declaration as the input had them.
  void flush() {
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
      const std::string name = !declaredEncoding_.empty() ? declaredEncoding_
                               : utf16                    ? "UTF-16"
                                                          : "UTF-8";
      std::string declaration = "<?xml version=\"" + version_ + "\" encoding=\"" + name + '"';
      if (standalone_ >= 0)
        declaration += standalone_ == 1 ? " standalone=\"yes\"" : " standalone=\"no\"";
      declaration += "?>\n";
      appendEncoded(bytes, declaration, encoding_);
    }
    appendEncoded(bytes, out_, encoding_);
    output_(bytes);
    out_.clear();
  }

  const ByteWriter& output_;
  const catalogue::ColumnOverrides& overrides_;
  const catalogue::OptionStyle optionStyle_;
  const DocumentStart start_;
  XML_Parser parser_;
  std::string out_;  // UTF-8, until flushed
  std::string error_;
  Encoding encoding_;
  std::string declaredEncoding_;
  std::string version_ = "1.0";
  int standalone_ = -1;
  bool declared_ = false;
  std::string prefix_;  // of the TABLE's name ("vot:"), given to the new elements
  int depth_ = 0, tableDepth_ = 0, rowDepth_ = 0;
  bool pendingTag_ = false;
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false, fieldsAdded_ = false;
  std::vector<std::string> header_;
  std::vector<FieldLayout> fields_;
  std::size_t fixedRowBytes_ = 0;
  catalogue::ColumnChoice choice_ = [] {
    catalogue::ColumnChoice none;
    none.fill(-1);
    return none;
  }();
  std::string rowAttributes_;
  std::vector<Cell> cells_;
  std::size_t rowBytes_ = 0;
  RowCounts counts_;
  std::vector<unsigned char> binaryIn_;
  Base64Decoder decoder_;
  Base64Encoder encoder_;
};

}  // namespace

RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const catalogue::ColumnOverrides& overrides,
                     catalogue::OptionStyle optionStyle) {
  std::vector<char> block(1 << 20);
  std::size_t got = input(block.data(), block.size());
  VoTableRun run(output, overrides, optionStyle,
                 documentStart(std::string_view(block.data(), got)));
  while (true) {
    run.feed(block.data(), got, got == 0);
    if (got == 0) break;
    got = input(block.data(), block.size());
  }
  return run.finish();
}

}  // namespace quelmar::batch
