#include "batch/votable/votable.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch/votable/votable_body.h"
#include "batch/votable/votable_document.h"
#include "batch/votable/votable_rows.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// The parse: expat's events, where in the document they fall (the first
// TABLE, its FIELDs, TABLEDATA rows and cells, a BINARY2 STREAM), handed to
// the document being written back and to the table's rows.
class VoTableRun {
 public:
  VoTableRun(const ByteWriter& output, const VoTableRunOptions& options, DocumentStart start)
      : document_(output, start),
        rows_(options.overrides, options.optionStyle),
        rowsOnThreads_(options.rowsOnThreads),
        rowsFromBytes_(options.rowsFromBytes) {
    if (rowsFromBytes_ != nullptr) *rowsFromBytes_ = 0;
    // No encoding forced: expat follows the document's declaration or mark.
    parser_ = createParser(nullptr);
    XML_SetXmlDeclHandler(parser_, &VoTableRun::onDeclaration);
    XML_SetStartDoctypeDeclHandler(parser_, &VoTableRun::onDoctype);
  }
  ~VoTableRun() { XML_ParserFree(parser_); }
  VoTableRun(const VoTableRun&) = delete;
  VoTableRun& operator=(const VoTableRun&) = delete;

  // Feeds bytes (the document's from `offset` on) to the parser. It may
  // stop at the start of the first table's rows (bodyStart()).
  void feed(const char* bytes, std::size_t size, bool last) {
    if (XML_Parse(parser_, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
      if (!error_.empty()) throw catalogue::CatalogueError(error_);
      const XML_Error code = XML_GetErrorCode(parser_);
      const std::string where = "line " + std::to_string(currentLine());
      if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
        const std::string& declared = document_.declaredEncoding();
        throw catalogue::CatalogueError(
            where + ": the document's encoding" + (declared.empty() ? "" : " (" + declared + ")") +
            " is not one quelmar-batch reads (UTF-8, UTF-16, ISO-8859-1, "
            "US-ASCII), or its bytes do not match it");
      }
      throw catalogue::CatalogueError(where + ": not a well-formed VOTable (" +
                                      XML_ErrorString(code) + ")");
    }
    document_.flush();
  }

  // Where the parser stopped for the rows to be read from the bytes (an
  // offset in the document), or -1.
  long long bodyStart() const { return bodyStart_; }

  // Reads the rows from first (the bytes after bodyStart()) and what input
  // holds after them, then hands the rest of what has been read to a new
  // parser that takes up the document where they end (it knows the
  // elements open there), its lines counted from linesBefore (the line
  // breaks before bodyStart()).
  void readBody(std::string first, const ByteReader& input, const ByteWriter& output,
                unsigned threads, const std::atomic<bool>* stop, long long linesBefore) {
    const Body body = body_;
    const long long rowsBefore = rows_.counts().rows;
    bodyStart_ = -1;
    body_ = Body::None;
    BodyRest rest;
    if (body == Body::TableData) {
      const std::size_t firstTag = first.find_first_not_of(" \t\r\n");
      if (firstTag == std::string::npos || first.compare(firstTag, 2, "</") == 0) {
        rest.bytes = std::move(first);  // no rows, or none read yet: all the parser's
      } else {
        document_.closePendingTag();  // as the parser does for whatever follows
        document_.flush();
        rest =
            runTableDataBody(std::move(first), {input, output, threads, stop, linesBefore}, rows_);
      }
    } else {
      document_.flush();
      rest = runBinary2Body(std::move(first), {input, output, threads, stop, linesBefore}, rows_);
    }
    if (rowsFromBytes_ != nullptr) *rowsFromBytes_ = rows_.counts().rows - rowsBefore;
    // The new parser reads the open elements' start tags unheard, then the rest.
    XML_ParserFree(parser_);
    parser_ = nullptr;
    parser_ = createParser("UTF-8");
    lineOffset_ = linesBefore + rest.lineBreaks - (rest.endsWithCr ? 1 : 0);
    std::string opening;
    for (const std::string& name : open_) opening += "<" + name + ">";
    silent_ = true;
    feed(opening.data(), opening.size(), false);
    silent_ = false;
    feed(rest.bytes.data(), rest.bytes.size(), false);
  }

  RowCounts finish() {
    if (!tableSeen_) throw catalogue::CatalogueError("the VOTable holds no TABLE");
    document_.flush();
    return rows_.counts();
  }

 private:
  enum class Body { None, TableData, Binary2 };

  XML_Parser createParser(const char* encoding) {
    XML_Parser parser = XML_ParserCreate(encoding);
    if (parser == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &VoTableRun::onStart, &VoTableRun::onEnd);
    XML_SetCharacterDataHandler(parser, &VoTableRun::onText);
    XML_SetCommentHandler(parser, &VoTableRun::onComment);
    XML_SetProcessingInstructionHandler(parser, &VoTableRun::onInstruction);
    return parser;
  }

  long long currentLine() const {
    return static_cast<long long>(XML_GetCurrentLineNumber(parser_)) + lineOffset_;
  }

  // Whether the rows may be read from the bytes: the document is UTF-8 and
  // declares no entities or attribute defaults, and the columns are known.
  bool bodyFromBytes() const {
    return rowsOnThreads_ && !bodyRead_ && !sawDoctype_ && document_.encoding() == Encoding::Utf8 &&
           rows_.resultFieldsAdded();
  }

  // Stops the parse after the start tag just read, whose content are the rows.
  void stopForBody(Body body) {
    body_ = body;
    bodyRead_ = true;
    bodyStart_ = XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
    XML_StopParser(parser_, XML_TRUE);
  }

  // Each event handled unless the parse has failed (or goes on unheard);
  // a failure of the work it does stops the parse at the event's line. No
  // exception crosses expat.
  template <class Work>
  static void handle(void* self, const Work& work) {
    auto* run = static_cast<VoTableRun*>(self);
    if (!run->error_.empty() || run->silent_) return;
    try {
      work(*run);
    } catch (const catalogue::CatalogueError& error) {
      run->fail(error.what());
    }
  }

  static void onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                            int standalone) {
    handle(self, [&](VoTableRun& run) {
      const std::string refused = run.document_.declare(version, encoding, standalone);
      if (!refused.empty()) run.fail(refused);
    });
  }
  static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    handle(self, [&](VoTableRun& run) { run.start(name, attributes); });
  }
  static void onEnd(void* self, const XML_Char* name) {
    handle(self, [&](VoTableRun& run) { run.end(name); });
  }
  static void onText(void* self, const XML_Char* text, int length) {
    handle(self, [&](VoTableRun& run) { run.text({text, static_cast<std::size_t>(length)}); });
  }
  static void onComment(void* self, const XML_Char* text) {
    static_cast<VoTableRun*>(self)->document_.writeComment(text);
  }
  static void onInstruction(void* self, const XML_Char* target, const XML_Char* data) {
    static_cast<VoTableRun*>(self)->document_.writeInstruction(target, data);
  }
  static void onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<VoTableRun*>(self)->sawDoctype_ = true;
  }

  // Stops the parse with a message of our own.
  void fail(const std::string& message) {
    if (error_.empty()) error_ = "line " + std::to_string(currentLine()) + ": " + message;
    XML_StopParser(parser_, XML_FALSE);
  }

  static std::string attribute(const XML_Char** attributes, const char* wanted) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
      if (std::strcmp(attributes[k], wanted) == 0) return attributes[k + 1];
    }
    return {};
  }

  // Once the table's FIELDs are known (its LINKs or DATA follow, or rows
  // come in a layout the schema does not have): the new FIELDs go here.
  void addResultFields() {
    rows_.chooseColumns(prefix_);
    document_.closePendingTag();
    rows_.writeResultFields(document_.text());
  }

  void start(std::string_view name, const XML_Char** attributes) {
    ++depth_;
    open_.emplace_back(name);
    const std::string_view local = localName(name);
    if (inRow_) {
      // A TR's own TDs are its cells; anything else in a row (a nested TR
      // or TD included) only holds text.
      if (local == "TD" && depth_ == rowDepth_ + 1) {
        inCell_ = true;
        rows_.beginCell(VoTableDocument::attributesText(attributes));
      }
      return;
    }
    const bool inTableItself = inTable_ && depth_ == tableDepth_ + 1;
    if (local == "TABLE" && !tableSeen_) {
      tableSeen_ = true;
      inTable_ = true;
      tableDepth_ = depth_;
      prefix_ = name.substr(0, name.size() - local.size());
    } else if (inTableItself && !rows_.resultFieldsAdded() &&
               (local == "LINK" || local == "DATA")) {
      addResultFields();
    }
    if (inTableItself && local == "FIELD") {
      std::string fieldName = attribute(attributes, "name");
      if (fieldName.empty()) fieldName = attribute(attributes, "ID");
      rows_.addField(fieldName, attribute(attributes, "datatype"),
                     attribute(attributes, "arraysize"), attribute(attributes, "unit"));
    } else if (inTable_ && local == "TABLEDATA") {
      tableData_ = true;
      if (bodyFromBytes()) {
        document_.writeStart(name, attributes);
        stopForBody(Body::TableData);
        return;
      }
    } else if (inTable_ && (local == "BINARY" || local == "FITS")) {
      fail(std::string(local) + " serialization is not supported (TABLEDATA and BINARY2 are)");
      return;
    } else if (inTable_ && local == "BINARY2") {
      binary2_ = true;
    } else if (binary2_ && local == "STREAM") {
      if (!rows_.resultFieldsAdded()) addResultFields();  // rows come: the columns must be known
      if (!attribute(attributes, "href").empty()) {
        fail("a STREAM kept in another file (href) is not supported");
        return;
      }
      document_.writeStart(name, attributes);
      document_.closePendingTag();
      inStream_ = true;
      if (bodyFromBytes()) stopForBody(Body::Binary2);
      return;
    } else if (tableData_ && local == "TR") {
      if (!rows_.resultFieldsAdded()) addResultFields();
      document_.closePendingTag();
      inRow_ = true;
      rowDepth_ = depth_;
      rows_.beginRow(VoTableDocument::attributesText(attributes));
      return;
    }
    document_.writeStart(name, attributes);
  }

  void end(std::string_view name) {
    const std::string_view local = localName(name);
    const int depth = depth_--;
    open_.pop_back();
    if (inRow_) {
      if (local == "TD" && depth == rowDepth_ + 1) inCell_ = false;
      if (local == "TR" && depth == rowDepth_) {
        inRow_ = false;
        rows_.endRow(document_.text());
      }
      return;
    }
    if (inStream_ && local == "STREAM") {
      inStream_ = false;
      rows_.endStream(document_.text());
      document_.text() += '\n';
    }
    if (local == "TABLE" && inTable_ && depth == tableDepth_) {
      if (!rows_.resultFieldsAdded()) addResultFields();  // a table with no rows
      inTable_ = false;
    }
    if (local == "TABLEDATA") tableData_ = false;
    if (local == "BINARY2") binary2_ = false;
    document_.writeEnd(name);
  }

  void text(std::string_view chars) {
    if (inRow_) {
      if (inCell_) rows_.cellText(chars);  // the blanks between cells are written anew
      return;
    }
    if (inStream_) {
      rows_.streamText(chars, document_.text());
      return;
    }
    document_.writeText(chars);
  }

  VoTableDocument document_;
  VoTableRows rows_;
  const bool rowsOnThreads_;
  long long* const rowsFromBytes_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  std::vector<std::string> open_;  // the names of the elements open, outermost first
  long long lineOffset_ = 0;       // line breaks before what the parser reads
  long long bodyStart_ = -1;
  Body body_ = Body::None;
  bool bodyRead_ = false;
  bool sawDoctype_ = false;
  bool silent_ = false;
  std::string prefix_;  // of the TABLE's name ("vot:"), given to the new elements
  int depth_ = 0, tableDepth_ = 0, rowDepth_ = 0;
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false;
};

}  // namespace

RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const VoTableRunOptions& options) {
  std::vector<char> block(1 << 20);
  std::size_t got = input(block.data(), block.size());
  VoTableRun run(output, options, documentStart(std::string_view(block.data(), got)));
  long long fed = 0;  // bytes of the document given to the parser before block
  LineBreaks lines;   // in them
  while (true) {
    stopWhenAsked(options.stop);
    run.feed(block.data(), got, got == 0);
    if (run.bodyStart() >= 0) {
      const auto inBlock = static_cast<std::size_t>(run.bodyStart() - fed);
      lines.add({block.data(), inBlock});
      run.readBody(std::string(block.data() + inBlock, got - inBlock), input, output,
                   options.onCallingThread ? 0u : std::max(1u, options.threads), options.stop,
                   lines.count());
    } else if (got == 0) {
      break;
    } else {
      fed += static_cast<long long>(got);
      lines.add({block.data(), got});
    }
    got = input(block.data(), block.size());
  }
  return run.finish();
}

}  // namespace quelmar::batch
