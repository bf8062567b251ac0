/*
 * Collects the output as UTF-8 in out_ and hands it on, converted to the document's encoding, at
 * flush. A start tag waits without its ">" until the next call shows whether the element has
 * content, so the writers of content call closePendingTag first, and code that appends through
 * text() has to do the same. declare belongs before the first flush that has text, because the
 * declaration goes out with that one and is not written again.
 */
#include "batch/votable/votable_document.h"

namespace quelmar::batch {

std::string VoTableDocument::declare(const char* version, const char* encoding, int standalone) {
  if (version != nullptr) version_ = version;
  if (encoding != nullptr) declaredEncoding_ = encoding;
  standalone_ = standalone;
  const std::string_view name = declaredEncoding_;
  if (start_.byteOrderMark) {
    // The mark decides; a declaration of another encoding contradicts it
    // (written as declared, the output would be neither).
    const Encoding mark = start_.encoding;
    // With a UTF-16LE mark, the names "UTF-16" and "UTF-16LE" agree and "UTF-16BE" does not; a
    // document that declares no encoding agrees with either mark.
    const bool agrees =
        name.empty() ||
        (mark == Encoding::Utf8
             ? sameName(name, "UTF-8")
             : sameName(name, "UTF-16") ||
                   sameName(name, mark == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE"));
    if (!agrees) {
      return std::string("the document starts with a ") +
             (mark == Encoding::Utf8 ? "UTF-8" : "UTF-16") +
             " byte-order mark but declares the encoding " + declaredEncoding_ +
             ": save it in one encoding";
    }
    return {};
  }
  // Without a mark, these four names replace the encoding taken from the first bytes. "UTF-16"
  // alone does not tell the byte order, so it leaves that encoding as it was, as does a name not
  // listed here.
  if (sameName(name, "ISO-8859-1")) {
    encoding_ = Encoding::Latin1;
  } else if (sameName(name, "US-ASCII")) {
    encoding_ = Encoding::Ascii;
  } else if (sameName(name, "UTF-16LE")) {
    encoding_ = Encoding::Utf16Le;
  } else if (sameName(name, "UTF-16BE")) {
    encoding_ = Encoding::Utf16Be;
  }
  return {};
}

void VoTableDocument::closePendingTag() {
  if (pendingTag_) {
    out_ += '>';
    pendingTag_ = false;
  }
}

std::string VoTableDocument::attributesText(const char** attributes) {
  std::string out;
  for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
    out += ' ' + std::string(attributes[k]) + "=\"" + escaped(attributes[k + 1], true) + '"';
  }
  return out;
}

void VoTableDocument::writeStart(std::string_view name, const char** attributes) {
  closePendingTag();
  out_ += '<';
  out_.append(name);
  out_ += attributesText(attributes);
  pendingTag_ = true;  // closed as "/>" if the element ends at once
}

// A tag still pending belongs to the element that ends, since a child would have closed it: A
// holding an empty B gives "<A", then "><B", then "/>", then "</A>".
void VoTableDocument::writeEnd(std::string_view name) {
  if (pendingTag_) {
    out_ += "/>";
    pendingTag_ = false;
    return;
  }
  out_ += "</" + std::string(name) + '>';
}

void VoTableDocument::writeText(std::string_view chars) {
  closePendingTag();
  out_ += escaped(chars, false);
}

void VoTableDocument::writeComment(std::string_view text) {
  closePendingTag();
  out_ += "<!--" + std::string(text) + "-->";
}

void VoTableDocument::writeInstruction(std::string_view target, std::string_view data) {
  closePendingTag();
  out_ += "<?" + std::string(target) + " " + std::string(data) + "?>";
}

// With nothing built, not even the declaration goes out. A flush may fall inside a pending tag:
// the flag outlives it, and the ">" or "/>" follows in the next one.
void VoTableDocument::flush() {
  if (out_.empty()) return;
  std::string bytes;
  if (!declared_) {
    declared_ = true;
    if (start_.byteOrderMark) {
      bytes = encoding_ == Encoding::Utf8      ? "\xEF\xBB\xBF"
              : encoding_ == Encoding::Utf16Le ? "\xFF\xFE"
                                               : "\xFE\xFF";
    }
    // A document without a declaration gets one here, with version 1.0 and the name of the
    // encoding found.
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

}  // namespace quelmar::batch
