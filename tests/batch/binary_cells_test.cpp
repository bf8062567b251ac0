// A TABLEDATA cell's text as its FIELD's BINARY2 bytes: each datatype's
// values (the extremes of its range, arrays, nulls) and the texts that are
// refused, naming the FIELD; and a table's rows written as BINARY2 the
// same on threads as by the parser, a row it cannot hold named at its line.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "batch/votable/base64.h"
#include "batch/votable/binary_cells.h"
#include "batch/votable/votable.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// The cast to unsigned char is needed where char is signed: 0xff would be -1 there, and shifting
// it would give a negative index. The byte 0x8f becomes "8f".
std::string hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

TEST(BinaryCells, EachDatatypesTextBecomesItsBigEndianBytes) {
  struct Case {
    const char* datatype;
    const char* arraysize;
    const char* text;
    const char* bytes;  // hex
    bool isNull;
  };
  // Arrays of size "*" start with a four-byte count: three shorts give 00000003, then two bytes
  // each. Fixed arrays have no count, and a short text is filled up with zeros. Bits are packed
  // from the top, so ten of them, 1000000001, become 80 40. For unicodeChar the count is of UTF-16
  // units, so one character outside the basic plane counts as 2 and is written as a surrogate
  // pair.
  const Case cases[] = {
      {"short", "", " -32768 ", "8000", false},
      {"short", "", "0x7fff", "7fff", false},
      {"short", "", "0xFFFF", "ffff", false},  // a bit pattern: -1
      {"int", "", "+2147483647", "7fffffff", false},
      {"long", "", "-9223372036854775808", "8000000000000000", false},
      {"unsignedByte", "", "255", "ff", false},
      {"float", "", "16.5", "41840000", false},
      {"float", "", "-Inf", "ff800000", false},
      {"double", "", "0.1", "3fb999999999999a", false},
      {"float", "", "", "7fc00000", true},
      {"int", "", "  ", "00000000", true},
      {"float", "2", "1 2", "3f80000040000000", false},
      {"short", "*", "1 2 3", "00000003000100020003", false},
      {"double", "*", "", "00000000", true},
      {"floatComplex", "", "1 -1", "3f800000bf800000", false},
      {"boolean", "", "T", "54", false},
      {"boolean", "3", "TF?", "54463f", false},
      {"boolean", "2", "True false", "5446", false},
      {"boolean", "", "", "3f", true},
      {"bit", "10", "1000000001", "8040", false},
      {"char", "4", "ab", "61620000", false},
      {"char", "*", "a&b", "00000003612662", false},
      {"char", "*", "", "00000000", false},  // an empty string, not a null
      {"unicodeChar", "2", "\xc3\xa9", "00e90000", false},
      {"unicodeChar", "*", "\xf0\x9d\x84\x9e", "00000002d834dd1e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.datatype) + " [" + c.arraysize + "] \"" + c.text + "\"");
    const FieldLayout field = layoutOf("x", c.datatype, c.arraysize);
    ByteBuffer out;
    // The return value reports a null, which the bytes alone can't always show: an empty int is
    // written as 00000000, just like a real 0. An empty float becomes a NaN and an empty boolean
    // "?".
    EXPECT_EQ(appendBinaryCell(field, "x", c.text, out), c.isNull);
    EXPECT_EQ(hex(out.view()), c.bytes);
  }
}

// The wording separates a number that is too large from a text of the wrong form: 32768 is out of
// range for a short, while 0x10000, with more hex digits than 16 bits hold, is no short value at
// all. For a bit array only the bad element is quoted, not the whole cell.
TEST(BinaryCells, TextsThatAreNoValueOfTheTypeAreRefusedNamingTheField) {
  struct Case {
    const char* datatype;
    const char* arraysize;
    const char* text;
    const char* said;
  };
  const Case cases[] = {
      {"short", "", "32768", "FIELD flux: 32768 is out of the range of a short"},
      {"unsignedByte", "", "-1", "FIELD flux: -1 is out of the range of a unsignedByte"},
      {"short", "", "0x10000", "FIELD flux: \"0x10000\" is not a short value"},
      {"int", "", "1.5", "FIELD flux: \"1.5\" is not a int value"},
      {"float", "", "1,5", "FIELD flux: \"1,5\" is not a float value"},
      {"float", "", "1 2", "FIELD flux: \"1 2\" is not a float value"},
      {"double", "3", "1 2", "FIELD flux: 2 elements where its arraysize holds 3"},
      {"char", "2", "abc", "FIELD flux: a text of 3 characters, longer than its arraysize of 2"},
      {"boolean", "", "yes", "FIELD flux: \"yes\" is not a boolean value"},
      {"bit", "2", "1 2", "FIELD flux: \"2\" is not a bit value"},
      {"floatComplex", "", "1", "FIELD flux: \"1\" is not a floatComplex value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.datatype) + " \"" + c.text + "\"");
    const FieldLayout field = layoutOf("flux", c.datatype, c.arraysize);
    ByteBuffer out;
    try {
      appendBinaryCell(field, "flux", c.text, out);
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const catalogue::CatalogueError& error) {
      // The message is compared whole and has no line number; in a table run the line is put in
      // front of it, as the last test shows.
      EXPECT_STREQ(error.what(), c.said);
    }
  }
}

// The output (or "!" and the message) of a run whose TABLEDATA rows are
// written as BINARY2, read `piece` bytes at a time.
std::string asBinary2(const std::string& document, bool rowsOnThreads,
                      long long* rowsFromBytes = nullptr) {
  std::size_t offset = 0;
  const ByteReader read = [&](char* buffer, std::size_t capacity) {
    // A call hands over at most 4096 bytes, less if the buffer or the rest of the document is
    // smaller, and 0 at the end. Rows are therefore cut at arbitrary places between reads.
    const std::size_t n = std::min({capacity, std::size_t{4096}, document.size() - offset});
    std::copy_n(document.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  std::string output;
  VoTableRunOptions options;
  options.threads = 3;
  options.rowsOnThreads = rowsOnThreads;
  options.binary2Output = true;
  // Receives the number of rows read straight from the bytes; it may stay null when the caller
  // doesn't ask.
  options.rowsFromBytes = rowsFromBytes;
  try {
    runVoTable(
        read, [&output](std::string_view bytes) { output.append(bytes); }, options);
  } catch (const catalogue::CatalogueError& error) {
    // The "!" keeps a message apart from a document, which starts with "<". Output written before
    // the failure is dropped.
    return "!" + std::string(error.what());
  }
  return output;
}

// Runs each document twice, with the parser alone as the reference and then with the rows on
// threads. Output and error messages must both be identical, so a change to one path has to be
// made in the other.
TEST(BinaryCells, RowsWrittenAsBinary2OnThreadsAreTheParsersOwn) {
  const std::string head =
      "<VOTABLE><RESOURCE><TABLE><FIELD name='u' datatype='float'/><FIELD name='g' "
      "datatype='float'/><FIELD name='r' datatype='float'/><FIELD name='i' datatype='float'/>"
      "<FIELD name='n' datatype='short'/><DATA><TABLEDATA>\n";
  std::string rows;
  for (int k = 0; k < 20000; ++k) {
    rows += "<TR><TD>17.1</TD><TD>16</TD><TD>15.5</TD><TD>15.25</TD><TD>" +
            std::to_string(k % 30000) + "</TD></TR>\n";
  }
  const std::string tail = "</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n";
  struct Case {
    const char* what;
    std::string row;   // put after the plain rows
    const char* said;  // the message, or "" for a run that succeeds
  };
  const Case cases[] = {
      {"plain rows", "", ""},
      {"a short row, padded", "<TR><TD>17</TD></TR>\n", ""},
      {"a row of too many cells",
       "<TR><TD>1</TD><TD>1</TD><TD>1</TD><TD>1</TD><TD>1</TD><TD>1</TD></TR>\n",
       "!line 20002: a TR of 6 cells in a table of 5 FIELDs: BINARY2 and FITS have no place for "
       "the rest"},
      {"a short out of range",
       "<TR><TD>17</TD><TD>16</TD><TD>15</TD><TD>15</TD><TD>40000</TD></TR>\n",
       "!line 20002: FIELD n: 40000 is out of the range of a short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string document = head + rows + c.row + tail;
    const std::string byParser = asBinary2(document, false);
    long long fromBytes = 0;
    EXPECT_EQ(asBinary2(document, true, &fromBytes), byParser);
    // Without this check the test would also pass if every row fell back to the parser. It is a
    // lower bound because the extra row of a case may or may not be counted.
    EXPECT_GE(fromBytes, 20000) << "the plain rows are read on threads";
    if (*c.said != '\0') {
      EXPECT_EQ(byParser, c.said);
      // A refused run has no document to look into, only its message.
      continue;
    }
    ASSERT_NE(byParser.find("<BINARY2>\n<STREAM encoding=\"base64\">"), std::string::npos);
    // The rows must have been replaced, not written a second time beside the BINARY2 stream.
    EXPECT_EQ(byParser.find("TABLEDATA"), std::string::npos);
  }
}

}  // namespace
}  // namespace quelmar::batch
