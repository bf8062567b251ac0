// The first table's rows read from the document's bytes on threads give
// the parser's own output byte for byte, or its own message at its line,
// whatever the rows hold: each case puts one thing the row scanner does
// not take among thousands of plain rows (so that the scanner reads many
// chunks first, then hands the document back to the parser).
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/votable/base64.h"
#include "batch/votable/votable.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

struct Outcome {
  std::string output;
  std::string error;
  long long rowsFromBytes = 0;
};

// The document read in pieces of at most piece() bytes each.
Outcome transform(const std::string& document, VoTableRunOptions options,
                  const std::function<std::size_t()>& piece) {
  std::size_t offset = 0;
  const ByteReader read = [&](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, piece(), document.size() - offset});
    std::copy_n(document.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  Outcome outcome;
  const ByteWriter write = [&](std::string_view bytes) { outcome.output.append(bytes); };
  options.rowsFromBytes = &outcome.rowsFromBytes;
  try {
    runVoTable(read, write, options);
  } catch (const catalogue::CatalogueError& error) {
    outcome.output.clear();
    outcome.error = error.what();
  }
  return outcome;
}

// The document read `piece` bytes at a time.
Outcome transform(const std::string& document, bool rowsOnThreads, unsigned threads,
                  std::size_t piece) {
  VoTableRunOptions options;
  options.threads = threads;
  options.rowsOnThreads = rowsOnThreads;
  return transform(document, options, [piece] { return piece; });
}

bool wellFormed(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Checks that every way of reading the document gives what the parser
// alone gives; returns that, with the rows the threads read (the same
// whatever the threads and the pieces, for a document read whole: where
// the threads hand a failing row back to the parser depends on the pieces).
Outcome expectTheParsersOutcome(const std::string& document) {
  Outcome parser = transform(document, false, 1, 1 << 20);
  EXPECT_EQ(parser.rowsFromBytes, 0);
  long long rowsFromBytes = -1;
  for (const unsigned threads : {1u, 8u}) {
    for (const std::size_t piece : {std::size_t{4093}, std::size_t{1} << 20}) {
      const Outcome onThreads = transform(document, true, threads, piece);
      EXPECT_EQ(onThreads.error, parser.error) << threads << " threads, pieces of " << piece;
      EXPECT_TRUE(onThreads.output == parser.output)
          << threads << " threads, pieces of " << piece << ": the outputs differ";
      if (rowsFromBytes >= 0 && parser.error.empty()) {
        EXPECT_EQ(onThreads.rowsFromBytes, rowsFromBytes);
      }
      rowsFromBytes = onThreads.rowsFromBytes;
    }
  }
  parser.rowsFromBytes = rowsFromBytes;
  if (parser.error.empty()) {
    EXPECT_TRUE(wellFormed(parser.output));
  }
  return parser;
}

constexpr int kRows = 12000;

std::string head(const std::string& prefix, const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix + "VOTABLE version=\"1.4\"" +
         (prefix.empty() ? "" : " xmlns:vot=\"http://www.ivoa.net/xml/VOTable/v1.3\"") + ">\n<" +
         prefix + "RESOURCE><" + prefix + "TABLE>\n" + "<" + prefix +
         "FIELD name=\"u\" datatype=\"float\"/><" + prefix +
         "FIELD name=\"g\" datatype=\"float\"/>\n<" + prefix +
         "FIELD name=\"r\" datatype=\"float\"/><" + prefix +
         "FIELD name=\"i\" datatype=\"float\"/>\n<" + prefix +
         "FIELD name=\"name\" datatype=\"char\" arraysize=\"*\"/>\n<" + prefix + "DATA><" + prefix +
         data + ">\n";
}

std::string tail(const std::string& prefix, const std::string& data) {
  return "</" + prefix + data + "></" + prefix + "DATA></" + prefix + "TABLE></" + prefix +
         "RESOURCE></" + prefix + "VOTABLE>\n";
}

// `rows` TABLEDATA rows with `odd` in place of the row in the middle.
std::string tableData(const std::string& odd, const std::string& prefix = "", int rows = kRows) {
  std::string document = head(prefix, "TABLEDATA");
  const std::string tr = "<" + prefix + "TR>", td = "<" + prefix + "TD>",
                    tdEnd = "</" + prefix + "TD>", trEnd = "</" + prefix + "TR>";
  for (int row = 0; row < rows; ++row) {
    if (row == rows / 2) {
      document += odd;
      continue;
    }
    const std::string u = std::to_string(16 + row % 7) + "." + std::to_string(row % 997);
    document += " " + tr + td + u + tdEnd + td + "15.25" + tdEnd + td + "14.5" + tdEnd + td +
                "14.125" + tdEnd + td + "s" + std::to_string(row) + tdEnd + trEnd + "\n";
  }
  return document + tail(prefix, "TABLEDATA");
}

TEST(VoTableRowsOnThreads, TableDataRowsTheScannerTakesOrHandsBack) {
  // Each odd row, and whether the scanner reads it (else it reads the rows
  // before it, and the parser the rest).
  const struct {
    const char* odd;
    bool taken;
  } cases[] = {
      {"", true},
      {"<TR><TD>&#49;6.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>A &amp; B &lt;&#x4E2D;&gt;</TD>"
       "</TR>\n",
       true},
      {"<TR><TD>16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>Müller, 東京 😀</TD></TR>\n", true},
      {"<TR><TD>16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>a&#13;b&#13;&#10;c</TD></TR>\n",
       true},
      {"<TR><TD/><TD></TD><TD >14</TD ><TD>13</TD><TD/></TR >\n", true},
      {"<TR><TD>16.5</TD><TD>15</TD><TD>14</TD></TR>\n", true},
      {"<TR><TD>16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD><TD>more</TD></TR>\n", true},
      {"\r\n<TR><TD>16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\r\r\n", true},
      {"<TR ID=\"r1\"><TD>16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD ref=\"c\">16.5</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<!-- a note with a row's end </TR> inside -->\n", false},
      {"<?note rows go on?>\n", false},
      {"<TR><TD><![CDATA[16.5]]></TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>16.5</TD> text between cells <TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n",
       false},
      {"<TR><TD>16.5\r\n</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"text between rows\n", false},
      {"<TR><TD>16.5<b>bold</b></TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      // What no parser reads: the same message at the same line.
      {"<TR><TD>16.5</TX><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>a ]]> b</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>\xC3\x28</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>&nbsp;</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>&#0;</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
      {"<TR><TD>\x01</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>\n", false},
  };
  int errors = 0;
  for (const auto& [odd, taken] : cases) {
    SCOPED_TRACE(odd);
    const Outcome outcome = expectTheParsersOutcome(tableData(odd));
    errors += !outcome.error.empty();
    if (outcome.error.empty()) {
      EXPECT_EQ(outcome.rowsFromBytes, taken ? kRows - (*odd == 0 ? 1 : 0) : kRows / 2);
    }
  }
  EXPECT_EQ(errors, 6);  // the last six cases are not XML
}

TEST(VoTableRowsOnThreads, TableDataOfEveryShape) {
  std::string crlf;
  for (const char c : tableData("")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string documents[] = {
      tableData("", "vot:"),
      crlf,
      head("", "TABLEDATA") + tail("", "TABLEDATA"),  // no rows
      head("", "TABLEDATA") + "<TR><TD>16</TD><TD>15</TD><TD>14</TD><TD>13</TD><TD>x</TD></TR>",
      tableData("").substr(0, 700000),  // cut short inside the rows
      // u's null value (the rows whose u is 21.5), read either way.
      std::regex_replace(tableData(""), std::regex("<FIELD name=\"u\" datatype=\"float\"/>"),
                         "<FIELD name=\"u\" datatype=\"float\"><VALUES null=\"21.5\"/></FIELD>"),
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 400));
    expectTheParsersOutcome(document);
  }
  const Outcome prefixed = expectTheParsersOutcome(tableData("", "vot:"));
  EXPECT_EQ(prefixed.rowsFromBytes, kRows - 1);
  EXPECT_NE(prefixed.output.find("<vot:TR><vot:TD>16.0</vot:TD>"), std::string::npos);
}

// kRows BINARY2 rows (u, g, r, i floats and a name), their base64 in
// lines of `line` characters ended by `lineEnd`, with `odd` before the
// line in the middle (when given); each row encoded on its own, padded,
// when paddedRows.
std::string binary2(std::size_t line, const std::string& lineEnd, const std::string& odd = "",
                    std::uint32_t nameLength = 0, bool paddedRows = false) {
  std::string bytes, text;
  Base64Encoder encoder;
  for (int row = 0; row < kRows; ++row) {
    bytes += static_cast<char>(row % 5 == 0 ? 0x40 : 0);  // some rows: g is null
    for (const float value : {16.0f + static_cast<float>(row % 9) * 0.25f, 15.5f, 14.75f, 14.0f}) {
      std::uint32_t bits;
      std::memcpy(&bits, &value, 4);
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
    }
    const std::string name = "star" + std::to_string(row);
    const std::uint32_t length =
        row == kRows / 2 && nameLength != 0 ? nameLength : static_cast<std::uint32_t>(name.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift);
    bytes += name;
    if (paddedRows) {
      encoder.encode(bytes, text);
      encoder.finish(text);
      bytes.clear();
    }
  }
  encoder.encode(bytes, text);
  encoder.finish(text);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  std::string document = head("", "BINARY2") + "<STREAM encoding=\"base64\">\n";
  for (std::size_t at = 0; at < text.size(); at += line) {
    if (at / line == text.size() / line / 2) document += odd;
    document += text.substr(at, line) + lineEnd;
  }
  return document + "</STREAM>" + tail("", "BINARY2");
}

TEST(VoTableRowsOnThreads, Binary2StreamsOfEveryShape) {
  const std::string plain = binary2(76, "\n");
  const std::size_t middle = plain.size() / 2;
  const std::string documents[] = {
      plain,
      binary2(1 << 30, ""),  // one line
      binary2(64, "\r\n"),
      binary2(76, "\n", "&#10;"),                               // a reference: the parser reads on
      binary2(76, "\n", "<!-- a note -->"),                     // a comment inside the stream
      binary2(76, "\n", "", 0xFFFFFFF0u),                       // a row far too long
      plain.substr(0, middle) + "\x01" + plain.substr(middle),  // no XML character
      plain.substr(0, middle),                                  // cut short
  };
  int errors = 0;
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(document.size() / 2, 200));
    const Outcome outcome = expectTheParsersOutcome(document);
    errors += !outcome.error.empty();
    if (outcome.error.empty()) {
      EXPECT_GT(outcome.rowsFromBytes, kRows / 3);
    }
  }
  EXPECT_EQ(errors, 3);
  EXPECT_EQ(expectTheParsersOutcome(plain).rowsFromBytes, kRows);
}

// Rows encoded one by one, each padded, are the rows (as GNU base64 -d
// reads them); padding that ends no quantum is refused.
TEST(VoTableRowsOnThreads, Binary2RowsPaddedOneByOneAreTheRows) {
  const Outcome plain = expectTheParsersOutcome(binary2(76, "\n"));
  const Outcome padded = expectTheParsersOutcome(binary2(76, "\n", "", 0, true));
  EXPECT_EQ(padded.error, "");
  EXPECT_TRUE(padded.output == plain.output) << "the outputs differ";
  EXPECT_EQ(padded.rowsFromBytes, kRows);
  for (const char* odd : {"QQ=Q", "=", "QUJD=QUJD"}) {
    SCOPED_TRACE(odd);
    const Outcome refused = expectTheParsersOutcome(binary2(76, "\n", odd));
    EXPECT_NE(refused.error.find("base64 padding (\"=\") stands where no quantum"),
              std::string::npos)
        << refused.error;
  }
}

// The rows start where the parser's events say, whatever the pieces the
// document comes in and whenever expat parses them: a long token before
// the rows (a MOC in a PARAM, a comment, an instruction) is held back, with
// deferral on, until enough bytes have come after it, so that the rows'
// start is heard pieces after its bytes were fed.
TEST(VoTableRowsOnThreads, TheRowsStartWhereTheParserSaysWhateverThePiecesAndTheBuffering) {
  const auto longTokens = [](std::size_t length) {
    const std::string x(length, 'x');
    return std::vector<std::string>{
        "<PARAM name=\"moc\" datatype=\"char\" arraysize=\"*\" value=\"" + x + "\"/>\n",
        "<!-- " + x + " -->\n", "<?region " + x + "?>\n"};
  };
  const auto before = [](std::string document, const std::string& token) {
    return document.insert(document.find("<DATA>"), token);
  };
  struct Case {
    std::string document;
    long long rows;
    bool smallPieces;  // too slow with a 2.5 MB token and no deferral
  };
  std::vector<Case> cases;
  for (const std::string& token : longTokens(40000)) {
    cases.push_back({before(tableData("", "", 400), token), 399, true});
    cases.push_back({before(binary2(76, "\n"), token), kRows, true});
  }
  for (const std::string& token : longTokens(2500000)) {
    cases.push_back({before(tableData(""), token), kRows - 1, false});
  }
  std::vector<std::optional<bool>> deferrals = {std::nullopt};
  if (hasReparseDeferralSwitch()) deferrals = {true, false};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.document.substr(each.document.find("</FIELD") + 1, 80));
    const Outcome parser = transform(each.document, false, 1, 1 << 20);
    ASSERT_EQ(parser.error, "");
    for (const std::optional<bool> deferral : deferrals) {
      for (const bool small : {false, true}) {
        if (small && !each.smallPieces) continue;
        SCOPED_TRACE(std::string(small ? "pieces of 1 to 30 bytes" : "pieces of 1 MiB") +
                     (!deferral   ? ""
                      : *deferral ? ", deferral on"
                                  : ", deferral off"));
        VoTableRunOptions options;
        options.threads = 4;
        options.reparseDeferral = deferral;
        std::uint32_t state = 1;
        const Outcome onThreads = transform(each.document, options, [&] {
          state = state * 1103515245u + 12345u;
          return small ? 1 + (state >> 16) % 30 : std::size_t{1} << 20;
        });
        EXPECT_EQ(onThreads.error, "");
        EXPECT_TRUE(onThreads.output == parser.output) << "the outputs differ";
        EXPECT_EQ(onThreads.rowsFromBytes, each.rows);
      }
    }
  }
}

}  // namespace
}  // namespace quelmar::batch

namespace quelmar::batch {
namespace {

// A failure of the input or the output while the threads read the rows, or
// an interrupt, ends the run with its message (no hang, nothing lost).
TEST(VoTableRowsOnThreads, AFailingInputOrOutputOrAnInterruptEndsTheRun) {
  for (const std::string& document : {tableData(""), binary2(76, "\n")}) {
    for (const std::string_view failing : {"input", "output", "interrupt"}) {
      SCOPED_TRACE(std::string(failing) + (document.find("BINARY2") != std::string::npos
                                               ? " in BINARY2"
                                               : " in TABLEDATA"));
      std::atomic<bool> stop = false;
      std::size_t offset = 0, written = 0;
      const ByteReader read = [&](char* buffer, std::size_t capacity) {
        if (offset > document.size() / 2) {
          if (failing == "input") throw catalogue::CatalogueError("cannot read the input: EIO");
          if (failing == "interrupt") stop = true;
        }
        const std::size_t n = std::min({capacity, std::size_t{4093}, document.size() - offset});
        std::copy_n(document.data() + offset, n, buffer);
        offset += n;
        return n;
      };
      const ByteWriter write = [&](std::string_view bytes) {
        written += bytes.size();
        if (failing == "output" && written > document.size() / 2) {
          throw catalogue::CatalogueError("cannot write the output: ENOSPC");
        }
      };
      VoTableRunOptions options;
      options.threads = 8;
      options.stop = &stop;
      std::string message;
      try {
        runVoTable(read, write, options);
      } catch (const catalogue::CatalogueError& error) {
        message = error.what();
      }
      EXPECT_EQ(message, failing == "input"    ? "cannot read the input: EIO"
                         : failing == "output" ? "cannot write the output: ENOSPC"
                                               : "the run was interrupted");
    }
  }
}

}  // namespace
}  // namespace quelmar::batch
