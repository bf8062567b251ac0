// Base64 (RFC 4648) as VOTable's BINARY2 streams hold it, both ways and a
// piece at a time: the text of a STREAM element arrives in pieces, and the
// output is written as the rows are transformed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::batch {

class Base64Decoder {
 public:
  // Appends the bytes that the characters complete to out; blanks, line
  // breaks and the "=" padding are skipped.
  void decode(std::string_view chars, std::vector<unsigned char>& out);
  // Drops what is left of the last quantum: its padding bits.
  void finish() { bits_ = 0; }

 private:
  std::uint32_t word_ = 0;
  int bits_ = 0;
};

class Base64Encoder {
 public:
  // Appends the characters of bytes to out, a line break after every 76.
  void encode(const std::vector<unsigned char>& bytes, std::string& out);
  // Appends the last, padded quantum (if any).
  void finish(std::string& out);

 private:
  void emitQuantum(int bytes, std::string& out);

  unsigned char pending_[3] = {};
  int pendingCount_ = 0;
  int lineLength_ = 0;
};

}  // namespace quelmar::batch
