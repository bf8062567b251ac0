#include "batch/votable/votable.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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
  VoTableRun(const ByteWriter& output, const catalogue::ColumnOverrides& overrides,
             catalogue::OptionStyle optionStyle, DocumentStart start)
      : document_(output, start), rows_(overrides, optionStyle) {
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

  RowCounts finish() {
    if (!tableSeen_) throw catalogue::CatalogueError("the VOTable holds no TABLE");
    document_.flush();
    return rows_.counts();
  }

 private:
  // Each event handled unless the parse has failed; a failure of the work
  // it does stops the parse at the event's line. No exception crosses expat.
  template <class Work>
  static void handle(void* self, const Work& work) {
    auto* run = static_cast<VoTableRun*>(self);
    if (!run->error_.empty()) return;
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

  // Stops the parse with a message of our own.
  void fail(const std::string& message) {
    if (error_.empty()) {
      error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + message;
    }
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
  XML_Parser parser_;
  std::string error_;
  std::string prefix_;  // of the TABLE's name ("vot:"), given to the new elements
  int depth_ = 0, tableDepth_ = 0, rowDepth_ = 0;
  bool tableSeen_ = false, inTable_ = false, tableData_ = false, binary2_ = false;
  bool inRow_ = false, inCell_ = false, inStream_ = false;
};

}  // namespace

RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const catalogue::ColumnOverrides& overrides,
                     catalogue::OptionStyle optionStyle, const std::atomic<bool>* stop) {
  std::vector<char> block(1 << 20);
  std::size_t got = input(block.data(), block.size());
  VoTableRun run(output, overrides, optionStyle,
                 documentStart(std::string_view(block.data(), got)));
  while (true) {
    stopWhenAsked(stop);
    run.feed(block.data(), got, got == 0);
    if (got == 0) break;
    got = input(block.data(), block.size());
  }
  return run.finish();
}

}  // namespace quelmar::batch
