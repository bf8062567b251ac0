// Base64 (RFC 4648) as VOTable's BINARY2 streams hold it, both ways and a
// piece at a time: the text of a STREAM element arrives in pieces, and the
// output is written as the rows are transformed. Both directions work a
// quantum (four characters, three bytes) at a time through tables, falling
// back to one character at a time only around blanks and line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"

namespace quelmar::batch {

// What is said of a "=" that ends no quantum of a BINARY2 stream.
inline constexpr std::string_view kMisplacedPaddingMessage =
    "the BINARY2 stream's base64 padding (\"=\") stands where no quantum of four characters "
    "ends (as in \"QQ==\" or \"QUI=\")";

}  // namespace quelmar::batch

namespace quelmar::batch {

// Whether both directions use AVX2 here (the processor has it, and the
// portable code is not asked for: the tests compare the two).
bool base64UsesAvx2();
inline bool portableOnly = false;

class Base64Decoder {
 public:
  // Appends the bytes that the characters complete to out; every other
  // character outside the alphabet (blanks, line breaks) is skipped. The
  // "=" padding ends its quantum, as GNU base64 -d reads it: after two
  // characters "==", after three "=", the padding bits dropped, and the
  // next character starts a new quantum (text encoded a piece at a time,
  // each piece padded, decodes to the pieces). Returns false at a "=" that
  // ends no such quantum, or a character of the alphabet where the rest
  // of a "==" belongs: the bytes before it are appended, nothing after.
  [[nodiscard]] bool decode(std::string_view chars, std::vector<unsigned char>& out) {
    return decodeWhile(chars, nullptr, out) == chars.size();
  }
  // The same up to the first character outside the alphabet and not "="
  // that skipped (when not null) does not name, or the padding that decode
  // refuses; returns how many were read.
  std::size_t decodeWhile(std::string_view chars, const bool* skipped,
                          std::vector<unsigned char>& out);
  // Ends the text: drops what is left of a last quantum not padded (its
  // padding bits). Returns false when the text ends inside its padding
  // (a "=" where "==" belongs).
  [[nodiscard]] bool finish() {
    bits_ = 0;
    word_ = 0;
    const bool whole = padding_ == 0;
    padding_ = 0;
    return whole;
  }

 private:
  std::uint32_t word_ = 0;
  int bits_ = 0;     // of the quantum so far (6, 4 or 2 after one, two or three characters)
  int padding_ = 0;  // the "=" still to come for the quantum being padded
};

class Base64Encoder {
 public:
  // Appends the characters of size bytes to out, a line break after every 76.
  void encode(const unsigned char* bytes, std::size_t size, std::string& out);
  void encode(const unsigned char* bytes, std::size_t size, ByteBuffer& out);
  template <class Out>
  void encode(std::string_view bytes, Out& out) {
    encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  }
  // Appends the last, padded quantum (if any).
  void finish(std::string& out);

 private:
  template <class Out>
  void encodeOnto(const unsigned char* bytes, std::size_t size, Out& out);

  unsigned char pending_[3] = {};
  int pendingCount_ = 0;
  int lineLength_ = 0;  // characters on the current line, a multiple of 4 below 76
};

}  // namespace quelmar::batch
