#include "batch/votable/votable.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/votable/votable_body.h"
#include "batch/votable/votable_document.h"
#include "batch/votable/votable_rows.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"

// Whether expat has XML_SetReparseDeferralEnabled: from 2.6.0, and in
// Debian's security updates of 2.5.0, which the CMake build finds.
#ifndef QUELMAR_EXPAT_REPARSE_SWITCH
#define QUELMAR_EXPAT_REPARSE_SWITCH \
  (XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6))
#endif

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
        rowsFromBytes_(options.rowsFromBytes),
        reparseDeferral_(options.reparseDeferral) {
    if (rowsFromBytes_ != nullptr) *rowsFromBytes_ = 0;
    rows_.writeTableDataAsBinary(options.binary2Output);
    rows_.binInto(options.binning);
    rows_.sendRowsTo(options.binary2Output ? options.binaryRows : nullptr);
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
  // Whether the parser may still stop for the rows; and if so, the offset
  // in the document before which it cannot (the end of its last event:
  // expat may not have parsed all it was given).
  bool mayStopForBody() const {
    return rowsOnThreads_ && !bodyRead_ && !sawDoctype_ && document_.encoding() == Encoding::Utf8;
  }
  long long parsedTo() const { return parsedTo_; }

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
    // What no other handler hears (blanks before the root) moves parsedTo on.
    XML_SetDefaultHandlerExpand(parser, &VoTableRun::onOther);
#if QUELMAR_EXPAT_REPARSE_SWITCH
    if (reparseDeferral_)
      XML_SetReparseDeferralEnabled(parser, *reparseDeferral_ ? XML_TRUE : XML_FALSE);
#endif
    return parser;
  }

  long long currentLine() const {
    return static_cast<long long>(XML_GetCurrentLineNumber(parser_)) + lineOffset_;
  }

  // Whether the rows may be read from the bytes: the document is UTF-8 and
  // declares no entities or attribute defaults, and the columns are known.
  bool bodyFromBytes() const {
    return mayStopForBody() && rows_.resultFieldsAdded();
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
    run->noteEvent();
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
    auto* run = static_cast<VoTableRun*>(self);
    run->noteEvent();
    if (!run->inBinaryTableData()) run->document_.writeComment(text);
  }
  static void onInstruction(void* self, const XML_Char* target, const XML_Char* data) {
    auto* run = static_cast<VoTableRun*>(self);
    run->noteEvent();
    if (!run->inBinaryTableData()) run->document_.writeInstruction(target, data);
  }
  // Inside a TABLEDATA written as a BINARY2 STREAM: only the rows go out.
  bool inBinaryTableData() const {
    return tableData_ && rows_.tableDataAsBinary();
  }
  static void onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<VoTableRun*>(self)->sawDoctype_ = true;
  }
  static void onOther(void* self, const XML_Char*, int) {
    static_cast<VoTableRun*>(self)->noteEvent();
  }

  void noteEvent() {
    parsedTo_ = XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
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
      fieldDepth_ = depth_;
    } else if (fieldDepth_ != 0 && depth_ == fieldDepth_ + 1 && local == "VALUES") {
      rows_.setNull(attribute(attributes, "null"));
    } else if (inTable_ && local == "TABLEDATA") {
      tableData_ = true;
      if (rows_.tableDataAsBinary()) {
        if (!rows_.resultFieldsAdded()) addResultFields();
        document_.closePendingTag();
        document_.text() += "<" + prefix_ + "BINARY2>\n<" + prefix_ + "STREAM encoding=\"base64\">";
        if (bodyFromBytes()) stopForBody(Body::TableData);
        return;
      }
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
      // Inline rows are base64 (no encoding said: taken as base64, as
      // writers that leave it out mean).
      const std::string encoding = attribute(attributes, "encoding");
      if (!encoding.empty() && !sameName(encoding, "base64")) {
        fail("a STREAM with encoding=\"" + encoding.substr(0, 40) +
             "\" is not supported (base64 is)");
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
    if (depth == fieldDepth_) fieldDepth_ = 0;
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
    if (local == "TABLEDATA" && inBinaryTableData()) {
      tableData_ = false;
      rows_.finishRowBytes(document_.text());
      document_.text() += "\n</" + prefix_ + "STREAM>\n</" + prefix_ + "BINARY2>";
      return;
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
    if (inBinaryTableData()) return;  // the blanks between rows
    document_.writeText(chars);
  }

  VoTableDocument document_;
  VoTableRows rows_;
  const bool rowsOnThreads_;
  long long* const rowsFromBytes_;
  const std::optional<bool> reparseDeferral_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  std::vector<std::string> open_;  // the names of the elements open, outermost first
  long long lineOffset_ = 0;       // line breaks before what the parser reads
  long long bodyStart_ = -1;
  long long parsedTo_ = 0;
  Body body_ = Body::None;
  bool bodyRead_ = false;
  bool sawDoctype_ = false;
  bool silent_ = false;
  std::string prefix_;  // of the TABLE's name ("vot:"), given to the new elements
  int depth_ = 0, tableDepth_ = 0, rowDepth_ = 0;
  int fieldDepth_ = 0;  // of the table's FIELD open, or 0
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false;
};

}  // namespace

bool hasReparseDeferralSwitch() {
  return QUELMAR_EXPAT_REPARSE_SWITCH != 0;
}

RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const VoTableRunOptions& options) {
  std::vector<char> block(1 << 20);
  std::size_t got = input(block.data(), block.size());
  VoTableRun run(output, options, documentStart(std::string_view(block.data(), got)));
  // While the parser may stop for the rows: the bytes fed to it from the
  // offset heldFrom on. It stops where its events fall, which may be in
  // bytes fed long before (expat may hold a token back until more bytes
  // come), so the rows' start is found in them, never in the last block.
  std::string held;
  long long heldFrom = 0;
  LineBreaks lines;  // in the bytes before heldFrom
  while (true) {
    stopWhenAsked(options.stop);
    const bool holding = run.mayStopForBody();
    if (holding) held.append(block.data(), got);
    run.feed(block.data(), got, got == 0);
    if (run.bodyStart() >= 0) {
      const long long start = run.bodyStart();
      if (!holding || start < heldFrom || start - heldFrom > static_cast<long long>(held.size())) {
        throw catalogue::CatalogueError("the XML parser stopped at byte " + std::to_string(start) +
                                        ", outside the bytes it was given");
      }
      const auto inHeld = static_cast<std::size_t>(start - heldFrom);
      lines.add({held.data(), inHeld});
      held.erase(0, inHeld);
      run.readBody(std::move(held), input, output,
                   options.onCallingThread ? 0u : std::max(1u, options.threads), options.stop,
                   lines.count());
      held = {};
    } else if (got == 0) {
      break;
    } else if (holding && run.mayStopForBody()) {
      // What the parser has read past is no longer needed.
      const long long to =
          std::clamp(run.parsedTo(), heldFrom, heldFrom + static_cast<long long>(held.size()));
      const auto done = static_cast<std::size_t>(to - heldFrom);
      lines.add({held.data(), done});
      held.erase(0, done);
      heldFrom = to;
    } else {
      held = {};
    }
    got = input(block.data(), block.size());
  }
  return run.finish();
}

}  // namespace quelmar::batch
