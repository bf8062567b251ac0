// The VOTable document as it is written back: every element, attribute,
// comment and instruction echoed as parsed (an element that ends at once as
// "/>"), built as UTF-8 and written in the document's own encoding, with
// its byte-order mark and XML declaration as the input had them.
#pragma once

#include <string>
#include <string_view>

#include "batch/io/byte_stream.h"
#include "batch/votable/xml_text.h"

namespace quelmar::batch {

class VoTableDocument {
 public:
  // start: what the document's first bytes say of its encoding.
  VoTableDocument(const ByteWriter& output, DocumentStart start)
      : output_(output), start_(start), encoding_(start.encoding) {}

  // The XML declaration: its version, encoding (null when none) and
  // standalone (-1, 0 or 1). Returns the message that stops the run (a
  // byte-order mark that another declared encoding contradicts), or "".
  std::string declare(const char* version, const char* encoding, int standalone);
  const std::string& declaredEncoding() const { return declaredEncoding_; }
  // The encoding the output is written in (the input's).
  Encoding encoding() const { return encoding_; }

  // What is built, UTF-8, to be written at the next flush.
  std::string& text() { return out_; }
  // Ends a start tag still open (its element has content after all).
  void closePendingTag();
  // An element's start tag, left open to become "/>" if it ends at once;
  // attributes as expat hands them (name, value, ..., null).
  void writeStart(std::string_view name, const char** attributes);
  void writeEnd(std::string_view name);
  void writeText(std::string_view chars);
  void writeComment(std::string_view text);
  void writeInstruction(std::string_view target, std::string_view data);

  // Writes what has been built, in the document's encoding: first its
  // byte-order mark and XML declaration as the input had them.
  void flush();

  // The attributes as written: ' name="value"' each, the values escaped.
  static std::string attributesText(const char** attributes);

 private:
  const ByteWriter& output_;
  const DocumentStart start_;
  Encoding encoding_;
  std::string declaredEncoding_;
  std::string version_ = "1.0";
  int standalone_ = -1;
  bool declared_ = false;
  std::string out_;  // UTF-8, until flushed
  bool pendingTag_ = false;
};

}  // namespace quelmar::batch
