#include "votable.h"

#include <expat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_error.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"
#include "output_columns.h"
#include "transform/bit_pattern.h"

namespace quelmar::batch {
namespace {

// UCDs of the added columns, in the order of kResultQuantities, and the status's.
constexpr std::array<const char*, kResultFieldCount> kResultUcds = {
    "phot.mag;em.opt.U",
    "phot.mag;em.opt.B",
    "phot.mag;em.opt.V",
    "phot.mag;em.opt.R",
    "phot.mag;em.opt.I",
    "phot.color;em.opt.U;em.opt.B",
    "phot.color;em.opt.B;em.opt.V",
    "phot.color;em.opt.V;em.opt.R",
    "phot.color;em.opt.R;em.opt.I",
    "stat.error;phot.mag;em.opt.U",
    "stat.error;phot.mag;em.opt.B",
    "stat.error;phot.mag;em.opt.V",
    "stat.error;phot.mag;em.opt.R",
    "stat.error;phot.mag;em.opt.I",
    "stat.error;phot.color;em.opt.U;em.opt.B",
    "stat.error;phot.color;em.opt.B;em.opt.V",
    "stat.error;phot.color;em.opt.V;em.opt.R",
    "stat.error;phot.color;em.opt.R;em.opt.I"};
constexpr const char* kStatusUcd = "meta.code";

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
  std::size_t count = 1;        // elements of a fixed-size field
  bool variable = false;        // arraysize "*" or "N*": a 4-byte count first
};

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

FieldLayout layoutOf(const std::string& datatype, const std::string& arraysize) {
  FieldLayout layout;
  layout.datatype = datatype;
  layout.elementSize = elementSize(datatype);
  if (!arraysize.empty()) {
    // "N", "N*", "*", "NxM", "NxM*": the product, the last may vary.
    layout.variable = arraysize.back() == '*';
    std::size_t product = 1;
    std::size_t start = 0;
    while (start < arraysize.size()) {
      const std::size_t end = std::min(arraysize.find('x', start), arraysize.size());
      const std::string part = arraysize.substr(start, end - start);
      if (!part.empty() && part != "*") {
        product *= static_cast<std::size_t>(std::stoul(part.substr(0, part.find('*'))));
      }
      start = end + 1;
    }
    layout.count = product;
  }
  return layout;
}

std::uint64_t bigEndian(const unsigned char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < size; ++k) value = value << 8 | bytes[k];
  return value;
}

// The number in a BINARY2 cell of a scalar numeric field, if any.
std::optional<float> binaryValue(const FieldLayout& field, const unsigned char* bytes) {
  const std::string& type = field.datatype;
  const std::uint64_t raw = bigEndian(bytes, field.elementSize);
  double value = 0.0;
  if (type == "double") {
    value = bitPattern<double>(raw);
  } else if (type == "float") {
    value = bitPattern<float>(static_cast<std::uint32_t>(raw));
  } else if (type == "short") {
    value = static_cast<std::int16_t>(raw);
  } else if (type == "int") {
    value = static_cast<std::int32_t>(raw);
  } else if (type == "long") {
    value = static_cast<double>(static_cast<std::int64_t>(raw));
  } else if (type == "unsignedByte") {
    value = static_cast<double>(raw);
  } else {
    return std::nullopt;
  }
  return storedSingle(value);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

class VoTableRun {
 public:
  VoTableRun(const ByteWriter& output, const ColumnOverrides& overrides)
      : output_(output), overrides_(overrides) {
    parser_ = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser_, this);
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
      if (!error_.empty()) throw BatchError(error_);
      throw BatchError("line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                       ": not a well-formed VOTable (" +
                       XML_ErrorString(XML_GetErrorCode(parser_)) + ")");
    }
    flush();
  }

  RowCounts finish() {
    if (!tableSeen_) throw BatchError("the VOTable holds no TABLE");
    flush();
    return counts_;
  }

 private:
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

  void writeStart(std::string_view name, const XML_Char** attributes) {
    closePendingTag();
    out_ += '<';
    out_.append(name);
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      out_ += ' ' + std::string(attributes[k]) + "=\"" + escaped(attributes[k + 1], true) + '"';
    }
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
    if (inRow_) {
      if (name == "TD") {
        inCell_ = true;
        cells_.emplace_back();
      }
      return;
    }
    if (name == "TABLE" && !tableSeen_) {
      tableSeen_ = true;
      inTable_ = true;
    } else if (inTable_ && name == "FIELD") {
      std::string fieldName = attribute(attributes, "name");
      if (fieldName.empty()) fieldName = attribute(attributes, "ID");
      header_.push_back(fieldName);
      try {
        fields_.push_back(
            layoutOf(attribute(attributes, "datatype"), attribute(attributes, "arraysize")));
      } catch (const BatchError& error) {
        fail(error.what());
        return;
      }
    } else if (inTable_ && name == "DATA") {
      beginData();
    } else if (inTable_ && name == "TABLEDATA") {
      tableData_ = true;
    } else if (inTable_ && (name == "BINARY" || name == "FITS")) {
      fail(std::string(name) + " serialization is not supported (TABLEDATA and BINARY2 are)");
      return;
    } else if (inTable_ && name == "BINARY2") {
      binary2_ = true;
    } else if (binary2_ && name == "STREAM") {
      if (!attribute(attributes, "href").empty()) {
        fail("a STREAM kept in another file (href) is not supported");
        return;
      }
      writeStart(name, attributes);
      closePendingTag();
      inStream_ = true;
      return;
    } else if (tableData_ && name == "TR") {
      inRow_ = true;
      cells_.clear();
      return;
    }
    writeStart(name, attributes);
  }

  void end(std::string_view name) {
    if (!error_.empty()) return;
    if (inRow_) {
      if (name == "TD") inCell_ = false;
      if (name == "TR") {
        inRow_ = false;
        writeTableRow();
      }
      return;
    }
    if (inStream_ && name == "STREAM") {
      inStream_ = false;
      if (!binaryIn_.empty()) {
        fail("the BINARY2 stream ends inside a row");
        return;
      }
      base64Bits_ = 0;  // what is left of the last quantum is padding
      endBase64();
      out_ += '\n';
    }
    if (name == "TABLE" && inTable_) inTable_ = false;
    if (name == "TABLEDATA") tableData_ = false;
    if (name == "BINARY2") binary2_ = false;
    writeEnd(name);
  }

  void text(std::string_view chars) {
    if (!error_.empty()) return;
    if (inRow_) {
      if (inCell_) cells_.back().append(chars);
      return;  // the blanks between cells are written anew
    }
    if (inStream_) {
      decodeBase64(chars);
      return;
    }
    closePendingTag();
    out_ += escaped(chars, false);
  }

  // Before DATA: the columns are known, so the new FIELDs go here.
  void beginData() {
    try {
      choice_ = detectColumns(header_, overrides_);
    } catch (const BatchError& error) {
      fail(error.what());
      return;
    }
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      if (choice_[role] < 0) continue;
      const FieldLayout& field = fields_[static_cast<std::size_t>(choice_[role])];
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
      out_ += "<FIELD name=\"" + escaped(names[k], true) + "\" datatype=\"" +
              (isStatus ? "char\" arraysize=\"*" : "float\" unit=\"mag") + "\" ucd=\"" +
              (isStatus ? kStatusUcd : kResultUcds[k]) + "\"/>\n";
    }
  }

  void writeTableRow() {
    ++counts_.rows;
    out_ += "<TR>";
    for (const std::string& cell : cells_) out_ += "<TD>" + escaped(cell, false) + "</TD>";
    if (cells_.size() != header_.size()) {
      for (std::size_t k = cells_.size(); k < header_.size(); ++k) out_ += "<TD/>";
      for (std::size_t k = 0; k < kResultFieldCount; ++k) out_ += "<TD/>";
      out_ += "<TD>" + std::string(kWrongFieldCountStatus) + "</TD></TR>\n";
      ++counts_.wrongFieldCount;
      return;
    }
    InputTexts inputs;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      const int column = choice_[role];
      inputs[role] = column >= 0 ? std::string_view(cells_[static_cast<std::size_t>(column)])
                                 : std::string_view();
    }
    const TransformOutcome outcome = transformTexts(inputs);
    for (const NumberText& result : outcome.results) {
      if (!outcome.completed() || result.view() == kAbsentUncertaintyText) {
        out_ += "<TD/>";
      } else {
        out_ += "<TD>" + std::string(result.view()) + "</TD>";
      }
    }
    out_ += "<TD>" + escaped(outcome.message, false) + "</TD></TR>\n";
    count(outcome);
  }

  void count(const StarTransform& star) {
    if (star.completed()) {
      ++counts_.completed;
    } else {
      ++counts_.rejectedMagnitude[static_cast<std::size_t>(star.rejectedMagnitude)];
    }
  }

  void decodeBase64(std::string_view chars) {
    for (char c : chars) {
      const int value = base64Value(c);
      if (value < 0) continue;  // blanks, line breaks and the padding
      base64Word_ = base64Word_ << 6 | static_cast<std::uint32_t>(value);
      base64Bits_ += 6;
      if (base64Bits_ >= 8) {
        base64Bits_ -= 8;
        binaryIn_.push_back(static_cast<unsigned char>(base64Word_ >> base64Bits_));
        base64Word_ &= (1u << base64Bits_) - 1;
      }
    }
    std::size_t offset = 0;
    while (const std::optional<std::size_t> size = rowSize(offset)) {
      transformBinaryRow(binaryIn_.data() + offset, *size);
      offset += *size;
    }
    binaryIn_.erase(binaryIn_.begin(), binaryIn_.begin() + static_cast<long>(offset));
  }

  // The bytes of the BINARY2 row at offset, when all of it has arrived.
  std::optional<std::size_t> rowSize(std::size_t offset) const {
    std::size_t at = offset + (fields_.size() + 7) / 8;
    for (const FieldLayout& field : fields_) {
      std::size_t count = field.count;
      if (field.variable) {
        if (at + 4 > binaryIn_.size()) return std::nullopt;
        count = static_cast<std::size_t>(bigEndian(binaryIn_.data() + at, 4)) *
                std::max<std::size_t>(1, field.count);
        at += 4;
      }
      at += field.elementSize == 0 ? (count + 7) / 8 : count * field.elementSize;
    }
    if (at > binaryIn_.size()) return std::nullopt;
    return at - offset;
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
        count = static_cast<std::size_t>(bigEndian(row + at, 4)) *
                std::max<std::size_t>(1, field.count);
        at += 4;
      }
      const bool isNull = (row[k / 8] >> (7 - k % 8) & 1) != 0;
      for (std::size_t role = 0; role < kRoleCount; ++role) {
        if (choice_[role] == static_cast<int>(k) && !isNull)
          values[role] = binaryValue(field, row + at);
      }
      at += field.elementSize == 0 ? (count + 7) / 8 : count * field.elementSize;
    }
    const StarTransform star = transformValues(values);
    count(star);
    // The new row: a null mask one field per bit for every field, the input
    // fields' bytes as they were, the results, the status.
    const std::size_t fieldsOut = fields_.size() + kAddedColumnCount;
    std::vector<unsigned char> out((fieldsOut + 7) / 8, 0);
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if ((row[k / 8] >> (7 - k % 8) & 1) != 0)
        out[k / 8] |= static_cast<unsigned char>(0x80 >> (k % 8));
    }
    out.insert(out.end(), row + maskBytes, row + size);
    for (const float value : resultValuesOrNaN(star)) {
      const std::uint32_t bits = bitPattern<std::uint32_t>(value);
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
    }
    const std::size_t length = std::strlen(star.message);
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<unsigned char>(length >> shift));
    out.insert(out.end(), star.message, star.message + length);
    encodeBase64(out);
  }

  void encodeBase64(const std::vector<unsigned char>& bytes) {
    for (unsigned char byte : bytes) {
      pendingOut_[pendingCount_++] = byte;
      if (pendingCount_ == 3) emitQuantum(3);
    }
  }

  void emitQuantum(int bytes) {
    const std::uint32_t word = static_cast<std::uint32_t>(pendingOut_[0]) << 16 |
                               static_cast<std::uint32_t>(bytes > 1 ? pendingOut_[1] : 0) << 8 |
                               static_cast<std::uint32_t>(bytes > 2 ? pendingOut_[2] : 0);
    for (int k = 0; k < 4; ++k) {
      out_ += k <= bytes ? kBase64[word >> (18 - 6 * k) & 63] : '=';
    }
    pendingCount_ = 0;
    if ((lineLength_ += 4) >= 76) {
      out_ += '\n';
      lineLength_ = 0;
    }
  }

  void endBase64() {
    if (pendingCount_ > 0) emitQuantum(pendingCount_);
  }

  void flush() {
    if (!out_.empty()) {
      output_(out_);
      out_.clear();
    }
  }

  const ByteWriter& output_;
  const ColumnOverrides& overrides_;
  XML_Parser parser_;
  std::string out_;
  std::string error_;
  bool pendingTag_ = false;
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false;
  std::vector<std::string> header_;
  std::vector<FieldLayout> fields_;
  ColumnChoice choice_{};
  std::vector<std::string> cells_;
  RowCounts counts_;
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
  VoTableRun run(output, overrides);
  output("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::vector<char> block(1 << 20);
  while (true) {
    const std::size_t got = input(block.data(), block.size());
    run.feed(block.data(), got, got == 0);
    if (got == 0) break;
  }
  return run.finish();
}

}  // namespace quelmar::batch
