/*
 * Reads a VOTable whose rows are a base64 BINARY2 stream, handing them on as raw binary rows, and
 * writes such a table around rows given to it. Reading is driven by expat: blocks go into the
 * parser, whose callbacks collect the fields, then decode the stream text and cut it into whole
 * rows, so the head is reported before any rows. Errors raised inside a callback are parked in the
 * reader and thrown again once the parser has returned. The writer emits the markup up to the
 * stream on construction, then takes rows, and needs finish as its last call.
 */
#include "batch/votable/binary2_table.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "batch/votable/votable_rows.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// The parse of the document: the first TABLE's FIELDs, then its STREAM's
// text decoded and cut into rows with the layouts a run uses.
class Binary2Reader {
 public:
  // Both callbacks are kept by reference, so they must outlive the reader.
  Binary2Reader(const std::function<void(const TableHead&)>& head,
                const std::function<void(std::span<const unsigned char>)>& rows)
      : head_(head), rows_(rows), layouts_(kNoOverrides, catalogue::OptionStyle::CommandLine) {
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Binary2Reader::onStart, &Binary2Reader::onEnd);
    XML_SetCharacterDataHandler(parser_, &Binary2Reader::onText);
  }
  ~Binary2Reader() { XML_ParserFree(parser_); }
  // A copy would free the same parser twice, and the parser's callbacks would still point at the
  // first reader.
  Binary2Reader(const Binary2Reader&) = delete;
  Binary2Reader& operator=(const Binary2Reader&) = delete;

  // A non-empty error_ means a callback stopped the parse; it goes before expat's own message,
  // which would only tell of the abort. The size has to fit an int.
  void feed(const char* bytes, std::size_t size, bool last) {
    if (XML_Parse(parser_, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
      if (!error_.empty()) throw catalogue::CatalogueError(error_);
      throw catalogue::CatalogueError("line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                      ": not a well-formed VOTable (" +
                                      XML_ErrorString(XML_GetErrorCode(parser_)) + ")");
    }
  }
  void finish() {
    if (tables_ == 0) throw catalogue::CatalogueError("the VOTable holds no TABLE");
  }

 private:
  static inline const catalogue::ColumnOverrides kNoOverrides{};

  // Expat passes names and values alternately, ended by a null. An absent attribute and an empty
  // one both come back as an empty string.
  static std::string attribute(const XML_Char** attributes, const char* wanted) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      if (std::strcmp(attributes[k], wanted) == 0) return attributes[k + 1];
    }
    return {};
  }

  // Exceptions must not unwind through expat's C frames, so a failure in a callback is stored here
  // and the parser stopped. Expat may still deliver a callback after the stop, hence the early
  // return once error_ is set.
  template <class Work>
  static void handle(void* self, const Work& work) {
    auto* reader = static_cast<Binary2Reader*>(self);
    if (!reader->error_.empty()) return;
    try {
      work(*reader);
    } catch (const catalogue::CatalogueError& error) {
      reader->error_ =
          "line " + std::to_string(XML_GetCurrentLineNumber(reader->parser_)) + ": " + error.what();
      XML_StopParser(reader->parser_, XML_FALSE);
    } catch (...) {
      // Kept whole for readBinary2Table to rethrow. The text in error_ is just a marker that
      // silences later callbacks and makes feed throw.
      reader->failure_ = std::current_exception();
      reader->error_ = "stopped";
      XML_StopParser(reader->parser_, XML_FALSE);
    }
  }
  static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    handle(self, [&](Binary2Reader& reader) { reader.start(localName(name), attributes); });
  }
  static void onEnd(void* self, const XML_Char* name) {
    handle(self, [&](Binary2Reader& reader) { reader.end(localName(name)); });
  }
  static void onText(void* self, const XML_Char* text, int length) {
    handle(self, [&](Binary2Reader& reader) {
      if (reader.inStream_) reader.streamText({text, static_cast<std::size_t>(length)});
    });
  }

  void start(std::string_view local, const XML_Char** attributes) {
    ++depth_;
    if (local == "TABLE") {
      if (++tables_ > 1) {
        throw catalogue::CatalogueError(
            "the VOTable holds more than one TABLE, and a FITS output holds one: write VOTable, "
            "or give a VOTable of one table");
      }
      inTable_ = true;
      tableDepth_ = depth_;
      tableHead_.name = attribute(attributes, "name");
      return;
    }
    if (!inTable_) return;
    // Direct children of the TABLE count, no deeper ones: with the TABLE at depth 3, a FIELD must
    // stand at depth 4.
    if (local == "FIELD" && depth_ == tableDepth_ + 1) {
      FieldDescription field;
      field.name = attribute(attributes, "name");
      if (field.name.empty()) field.name = attribute(attributes, "ID");
      field.datatype = attribute(attributes, "datatype");
      field.arraysize = attribute(attributes, "arraysize");
      field.unit = attribute(attributes, "unit");
      field.ucd = attribute(attributes, "ucd");
      field.layout = layoutOf(field.name, field.datatype, field.arraysize);
      // Added in document order, as streamText measures the rows with these layouts.
      layouts_.addField(field.name, field.datatype, field.arraysize, field.unit);
      tableHead_.fields.push_back(std::move(field));
      inField_ = true;
      fieldDepth_ = depth_;
    } else if (local == "VALUES" && inField_ && depth_ == fieldDepth_ + 1) {
      tableHead_.fields.back().null = attribute(attributes, "null");
    } else if (local == "TABLEDATA" || local == "BINARY" || local == "FITS") {
      throw catalogue::CatalogueError(std::string(local) + " rows where BINARY2 rows were written");
    } else if (local == "STREAM") {
      if (!attribute(attributes, "href").empty()) {
        throw catalogue::CatalogueError("a STREAM kept in another file (href) is not supported");
      }
      giveHead();
      inStream_ = true;
    }
  }

  void end(std::string_view local) {
    if (inField_ && depth_ == fieldDepth_) inField_ = false;
    if (local == "STREAM" && inStream_) {
      inStream_ = false;
      if (!pending_.empty())
        throw catalogue::CatalogueError("the BINARY2 stream ends inside a row");
      if (!decoder_.finish())
        throw catalogue::CatalogueError(std::string(kMisplacedPaddingMessage));
    }
    if (local == "TABLE" && inTable_ && depth_ == tableDepth_) {
      giveHead();
      inTable_ = false;
    }
    // Lowered last, so that the comparisons above see the depth that start recorded for the same
    // element.
    --depth_;
  }

  // Reached at the STREAM and again at the end of the TABLE, so a table without a stream still
  // reports its head, and one with a stream reports it once.
  void giveHead() {
    if (headGiven_) return;
    headGiven_ = true;
    head_(tableHead_);
  }

  // The text comes in arbitrary pieces, so decoded bytes join what the last piece left over. With
  // rows of 10 bytes and 25 bytes pending, whole reaches 20: the callback gets two rows in one
  // span and 5 bytes wait for the next piece.
  void streamText(std::string_view chars) {
    const bool padded = decoder_.decode(chars, pending_);
    std::size_t whole = 0;
    while (const std::optional<std::size_t> size =
               layouts_.binaryRowSize(pending_.data() + whole, pending_.size() - whole)) {
      whole += *size;
    }
    if (whole > 0) {
      rows_(std::span<const unsigned char>(pending_.data(), whole));
      // The span given to the callback points into pending_, so it is valid only during that call.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(whole));
    }
    // After the rows before it, as the row reader finds it.
    if (!padded) throw catalogue::CatalogueError(std::string(kMisplacedPaddingMessage));
  }

 public:
  std::exception_ptr failure_;

 private:
  TableHead tableHead_;
  const std::function<void(const TableHead&)>& head_;
  const std::function<void(std::span<const unsigned char>)>& rows_;
  VoTableRows layouts_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  Base64Decoder decoder_;
  std::vector<unsigned char> pending_;
  int depth_ = 0, tableDepth_ = 0, fieldDepth_ = 0, tables_ = 0;
  bool inTable_ = false, inField_ = false, inStream_ = false, headGiven_ = false;
};

// The leading space is part of the result, so an empty value leaves no trace in the tag.
std::string attributeText(const char* name, const std::string& value) {
  return value.empty() ? std::string()
                       : " " + std::string(name) + "=\"" + escaped(value, true) + "\"";
}

}  // namespace

void readBinary2Table(const ByteReader& input, const std::function<void(const TableHead&)>& head,
                      const std::function<void(std::span<const unsigned char>)>& rows) {
  Binary2Reader reader(head, rows);
  std::vector<char> block(1 << 20);
  while (true) {
    // A read of 0 bytes ends the input, yet is still fed as the last block, so that expat can
    // report a document cut short.
    const std::size_t got = input(block.data(), block.size());
    try {
      reader.feed(block.data(), got, got == 0);
    } catch (const catalogue::CatalogueError&) {
      // With failure_ set, the caught error carries only the marker text, so the original
      // exception is thrown in its place.
      if (reader.failure_) std::rethrow_exception(reader.failure_);
      throw;
    }
    if (got == 0) break;
  }
  reader.finish();
}

Binary2TableWriter::Binary2TableWriter(const ByteWriter& output, const TableHead& head,
                                       const std::vector<std::string>& resultNames)
    : output_(output) {
  text_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<VOTABLE version=\"1.4\" xmlns=\"http://www.ivoa.net/xml/VOTable/v1.3\">\n"
      "<RESOURCE>\n<TABLE" +
      attributeText("name", head.name) + ">\n";
  for (const FieldDescription& field : head.fields) {
    text_ += "<FIELD" + attributeText("name", field.name) +
             attributeText("datatype", field.datatype) +
             attributeText("arraysize", field.arraysize) + attributeText("unit", field.unit) +
             attributeText("ucd", field.ucd);
    text_ += field.null.empty() ? "/>\n"
                                : "><VALUES" + attributeText("null", field.null) + "/></FIELD>\n";
  }
  writeResultFields(text_, "", resultNames);
  text_ += "<DATA>\n<BINARY2>\n<STREAM encoding=\"base64\">\n";
  output_(text_);
  text_.clear();
}

// Calls may split the bytes anywhere, as the encoder carries up to two over: a first call with 10
// bytes writes 12 characters, and the tenth byte waits for the next call or finish.
void Binary2TableWriter::write(std::span<const unsigned char> rows) {
  text_.clear();
  encoder_.encode(rows.data(), rows.size(), text_);
  output_(text_);
}

// Call once, after the last write: bytes the encoder still holds must be padded out before the
// STREAM closes.
void Binary2TableWriter::finish() {
  text_.clear();
  encoder_.finish(text_);
  text_ += "\n</STREAM>\n</BINARY2>\n</DATA>\n</TABLE>\n</RESOURCE>\n</VOTABLE>\n";
  output_(text_);
}

}  // namespace quelmar::batch
