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

// Whether both directions use AVX2 here (the processor has it, and the
// portable code is not asked for: the tests compare the two).
bool base64UsesAvx2();
inline bool portableOnly = false;

class Base64Decoder {
 public:
  // Appends the bytes that the characters complete to out; every character
  // outside the alphabet (blanks, line breaks, the "=" padding) is skipped.
  void decode(std::string_view chars, std::vector<unsigned char>& out) {
    decodeWhile(chars, nullptr, out);
  }
  // The same up to the first character outside the alphabet that skipped
  // (when not null) does not name; returns how many were read.
  std::size_t decodeWhile(std::string_view chars, const bool* skipped,
                          std::vector<unsigned char>& out);
  // Drops what is left of the last quantum: its padding bits.
  void finish() { bits_ = 0; }

 private:
  std::uint32_t word_ = 0;
  int bits_ = 0;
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
