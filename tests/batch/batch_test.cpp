/*
 * Checks quelmar-batch from its byte scanning up to whole runs on files. The lowest tests hold the
 * fast splitter, line counter and special-byte masks against slow loops that take one byte at a
 * time. The middle ones send small or random tables through the pipeline in memory, and the last
 * ones write real files and check the output or the error text. Most table results are read back
 * with the production splitter through records(), so when both kinds of test fail, start with the
 * DelimitedText ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/text/delimited_text.h"
#include "batch/text/special_bytes.h"
#include "batch/text/text_pipeline.h"
#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/column_detection.h"
#include "form/transform_texts.h"
#include "in_memory_text_run.h"

namespace quelmar::batch {
namespace {

// Runs a text table through the pipeline in memory.
std::string runText(const std::string& input, RowCounts* counts = nullptr,
                    TextRunOptions options = {}) {
  InMemoryRun run = runTextInMemory(input, options);
  // The counts are copied before the output is moved out of run; a caller that doesn't need them
  // passes null.
  if (counts != nullptr) *counts = run.counts;
  return std::move(run.output);
}

// Splits the whole text with the production RecordSplitter and copies each field into a string of
// its own. The copies matter: fields holds views and is refilled by every next(), while the
// returned rows must also outlive a temporary passed as text, as in records(runText(...)).
std::vector<std::vector<std::string>> records(const std::string& text, TextDialect dialect = kCsv) {
  std::vector<std::vector<std::string>> rows;
  RecordSplitter splitter(text, dialect);
  std::string_view record;
  std::vector<std::string_view> fields;
  while (splitter.next(record, fields)) rows.emplace_back(fields.begin(), fields.end());
  return rows;
}

// The three records cover a comma, a doubled quote and a line break inside quotes, an unquoted
// empty field beside a quoted one, and a last record without a line end. The second half goes the
// other way, through appendField and back.
TEST(DelimitedText, QuotingAndLineEndsFollowRfc4180) {
  const std::string text =
      "a,\"b, with comma\",\"say \"\"hi\"\"\"\r\n"
      "\"two\nlines\",,x\r\n"
      "last,\"\",end";
  const auto rows = records(text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b, with comma", "say \"hi\""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"two\nlines", "", "x"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"last", "", "end"}));

  std::string written;
  for (const char* field : {"plain", "a,b", "q\"q", "line\nbreak"}) {
    // An empty string marks the first field, which works only because that field, "plain", is not
    // empty itself.
    if (!written.empty()) written += ',';
    appendField(written, field, kCsv);
  }
  EXPECT_EQ(written, "plain,\"a,b\",\"q\"\"q\",\"line\nbreak\"");
  EXPECT_EQ(records(written)[0], (std::vector<std::string>{"plain", "a,b", "q\"q", "line\nbreak"}));
}

// The quoting rules written out plainly, a byte at a time: what the
// splitter, which skips plain text a word at a time, must agree with.
std::vector<std::vector<std::string>> referenceRecords(std::string_view text, TextDialect dialect) {
  std::vector<std::vector<std::string>> rows;
  std::size_t k = 0;
  while (k < text.size()) {
    // A record starts with one empty field, so a blank line gives one record of one empty field,
    // not a record without fields.
    std::vector<std::string> fields(1);
    bool quoted = false, atFieldStart = true, afterQuote = false;
    for (; k < text.size(); ++k) {
      const char c = text[k];
      // Inside quotes, delimiters and line breaks are plain text; only a quote can change the
      // state. This branch must come before the line-break test below, or a quoted LF would end
      // the record.
      if (quoted) {
        if (c != '"') {
          fields.back() += c;
        } else if (k + 1 < text.size() && text[k + 1] == '"') {
          // A doubled quote adds one quote and stays inside the field; the extra step over k skips
          // its second half, which would otherwise be taken for the closing quote.
          fields.back() += '"';
          ++k;
        } else {
          quoted = false;
          afterQuote = true;
        }
        continue;
      }
      if (c == '\n' || c == '\r') break;
      if (c == dialect.delimiter) {
        fields.emplace_back();
        atFieldStart = true;
        afterQuote = false;
        continue;
      }
      // A quote opens quoting only as the first byte of a field. So a"b keeps its quote, while
      // "a"b gives ab, since text after the closing quote is simply appended.
      if (c == '"' && dialect.quoting && atFieldStart && !afterQuote) {
        quoted = true;
      } else {
        fields.back() += c;
      }
      atFieldStart = false;
    }
    // CR LF ends one record, not two: k moves to the LF here and past it on the next line. At the
    // end of the text k merely goes beyond the size and stops the outer loop, so a final line
    // break adds no empty record.
    if (k < text.size() && text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
    ++k;
    rows.push_back(std::move(fields));
  }
  return rows;
}

TEST(DelimitedText, SplitterAgreesWithTheRulesOnRandomText) {
  // Long plain runs (the word-at-a-time path) between the bytes that matter.
  const std::string alphabet = "ab1.,,\"\"\n\r\t";
  // A fixed seed makes mt19937 give the same numbers on every run, so a failing round can be
  // repeated.
  std::mt19937 random(20261222);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 60);
    for (int n = 0; n < length; ++n) {
      // About a third of the bytes come from the alphabet, where comma and quote stand twice to
      // double their odds; the rest are digits. Lengths run from 0 to 59, so empty texts are
      // covered too.
      text += random() % 3 == 0 ? alphabet[random() % alphabet.size()]
                                : static_cast<char>('0' + random() % 10);
    }
    // The same text is split under both dialects, so quotes and commas are tried where they are
    // special and where they are ordinary bytes.
    for (const TextDialect dialect : {kCsv, kTsv}) {
      SCOPED_TRACE(testing::PrintToString(text));
      EXPECT_EQ(records(text, dialect), referenceRecords(text, dialect));
    }
  }
}

// Line counts (they name the line of every message) over texts long enough
// for the 16-byte counting and its 255-step sums, and their odd tails.
TEST(DelimitedText, CountsLineBreaksOfEveryKind) {
  std::mt19937 random(2121);
  for (const std::size_t length :
       {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 4079u, 4080u, 4097u, 8161u, 70000u}) {
    // CRs and "#" everywhere, only in the last bytes, or nowhere.
    for (const std::size_t othersFrom :
         {std::size_t{0}, length - std::min<std::size_t>(length, 3), length}) {
      std::string text(length, 'x');
      long long expected = 0;
      for (std::size_t k = 0; k < length; ++k) {
        const unsigned pick = random() % 8;
        text[k] = pick == 0                      ? '\n'
                  : pick == 1 && k >= othersFrom ? '\r'
                  : pick == 2 && k >= othersFrom ? '#'
                  : pick == 3 && k >= othersFrom ? '"'
                                                 : '7';
      }
      // A long run of LFs: every byte counter reaches its limit (255 steps of
      // 16 or of 32 bytes).
      if (length > 4080) {
        // The fill starts at byte 16 and is at most 8160 bytes long, which is 255 steps of 32; for
        // length 4097 it is 4080 bytes, or 255 steps of 16. Taking length - 17 as the other limit
        // leaves at least the last byte as it was.
        std::fill(text.begin() + 16, text.begin() + 16 + std::min<std::size_t>(length - 17, 8160),
                  '\n');
      }
      // When the other bytes may stand only in the last three places, chance could leave them out,
      // so all three are put there. The CR is followed by "#", which makes it a line break of its
      // own.
      if (othersFrom + 3 == length) text.replace(length - 3, 3, "\r#\"");
      for (std::size_t k = 0; k < length; ++k) {
        if (text[k] == '\n') ++expected;
        // A CR counts only when no LF follows, because the LF of a CR LF pair has been counted
        // already. "\r\n" adds one, "\r\r" two, and a CR as the very last byte one.
        if (text[k] == '\r' && (k + 1 == length || text[k + 1] != '\n')) ++expected;
      }
      EXPECT_EQ(countLineBreaks(text), expected) << length;
      std::vector<ByteCensus> censuses{takeCensus(text)};
#if defined(__x86_64__)
      // SSE2 belongs to every x86-64 processor, so this version can be called there without asking
      // first.
      censuses.push_back(takeCensusSse2(text));
#endif
      for (const ByteCensus& census : censuses) {
        // The census counts bare LF bytes and differs from countLineBreaks as soon as the text has
        // a lone CR. For the other three bytes it only tells whether they occur.
        EXPECT_EQ(census.lineFeeds,
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
            << length;
        EXPECT_EQ(census.carriageReturns, text.find('\r') != std::string::npos) << length;
        EXPECT_EQ(census.hashes, text.find('#') != std::string::npos) << length;
        EXPECT_EQ(census.quotes, text.find('"') != std::string::npos) << length;
      }
    }
  }
}

// Random blocks of 64 bytes go through each implementation, and the bytewise one is the reference.
// Both masks must be equal bit for bit.
TEST(DelimitedText, EveryWayOfFindingTheSpecialBytesAgrees) {
  std::mt19937 random(77);
  // The bytes with the top bit set catch tricks that lose that bit: 0x8A is an LF (0x0A) plus
  // 0x80. NUL is included because a block is raw bytes, not a C string.
  const char alphabet[] = {',', '\t', '"', '\n', '\r', '7', ' ', '\xFF', '\x8A', '\0'};
  char block[64];
  for (int n = 0; n < 20'000; ++n) {
    for (char& c : block) c = alphabet[random() % std::size(alphabet)];
    // Taken together, n % 2 and n % 4 go through the four pairings of delimiter and quoting in
    // every four rounds.
    const char delimiter = n % 2 == 0 ? ',' : '\t';
    const bool quoting = n % 4 < 2;
    const SpecialByteMasks expected = specialBytesBytewise(block, delimiter, quoting);
    const auto same = [&expected](const SpecialByteMasks& masks) {
      return masks.delimiters == expected.delimiters && masks.others == expected.others;
    };
    ASSERT_TRUE(same(specialBytesOf64(block, delimiter, quoting))) << n;
#if defined(__x86_64__)
    ASSERT_TRUE(same(specialBytesSse2(block, delimiter, quoting))) << n;
    SpecialByteMasks wide;
    // The AVX2 version returns false when it gives no masks, so wide is compared only after true.
    if (specialBytesAvx2(block, delimiter, quoting, wide)) {
      ASSERT_TRUE(same(wide)) << n;
    }
#endif
    // A tail has 0 to 63 bytes, which also keeps the shift below 64, where it would be undefined.
    // With count 5, inTail is 31, the low five bits. The block still holds data after the tail, so
    // a mask that looked too far would show bits outside inTail.
    const std::size_t count = random() % 64;
    const SpecialByteMasks tail = specialBytesOfTail(block, count, delimiter, quoting);
    const std::uint64_t inTail = (std::uint64_t{1} << count) - 1;
    ASSERT_EQ(tail.delimiters, expected.delimiters & inTail) << n;
    ASSERT_EQ(tail.others, expected.others & inTail) << n;
  }
}

TEST(DelimitedText, QuotedLastFieldEndedByALoneCrIsNoOpenQuote) {
  // A table whose last record ends "..."\r: the CR ends the record even at
  // the very end of the input; it used to be taken for an open quote.
  RowCounts counts;
  const std::string output = runText("name,u,g,r,i\r\"a\",16.5,15.2,14.7,\"14.5\"\r", &counts);
  EXPECT_EQ(counts.rows, 1);
  EXPECT_EQ(counts.completed, 1);
  // The header and one row: the final CR must not start a third, empty record either.
  EXPECT_EQ(records(output).size(), 2u);
}

TEST(TextTable, KeepsRowsAndColumnsAndFlagsRaggedRows) {
  const std::string input =
      "id,note,u,g,r,i,du,dg,dr,di\r\n"
      "1,\"a, \"\"b\"\"\",16.5,15.2,14.7,14.5,0.05,0.02,0.02,0.03\r\n"
      "2,short\r\n"
      "3,,16.5,,14.7,14.5,,,,\r\n";
  RowCounts counts;
  const std::string output = runText(input, &counts);
  EXPECT_NE(output.find("\r\n"), std::string::npos) << "CR LF is kept";
  const auto rows = records(output);
  ASSERT_EQ(rows.size(), 4u);
  // Ten input columns, then 19 added ones: U comes first at index 10 and the status last at index
  // 28.
  ASSERT_EQ(rows[0].size(), 10u + 19u);
  EXPECT_EQ(rows[0][10], "U");
  EXPECT_EQ(rows[0][28], "status");
  EXPECT_EQ(rows[1][1], "a, \"b\"");
  EXPECT_EQ(rows[1][10], "15.750");
  EXPECT_EQ(rows[1][27], "0.050");
  EXPECT_EQ(rows[1][28], "Completed");
  // The row had two fields. It is filled up to the ten of the header before the 19 new columns, so
  // the status stays in its own column.
  ASSERT_EQ(rows[2].size(), 29u) << "a short row is padded";
  EXPECT_EQ(rows[2][28], "Wrong number of fields");
  EXPECT_EQ(rows[3][10], "");
  EXPECT_EQ(rows[3][28], "Error with g'");
  // The 40 bytes after the header's CR LF lie within the first row, which is 52 bytes long in the
  // input. They take in the field with doubled quotes, so the raw text is compared, not the
  // decoded value.
  EXPECT_EQ(output.substr(output.find("\r\n") + 2, 40), input.substr(input.find("\r\n") + 2, 40))
      << "input fields are copied as they were";
  EXPECT_EQ(counts.rows, 3);
  EXPECT_EQ(counts.completed, 1);
  // Index 1 is g, in the order u, g, r, i. The three rows fall into three different counts:
  // completed, rejected magnitude and wrong field count.
  EXPECT_EQ(counts.rejectedMagnitude[1], 1);
  EXPECT_EQ(counts.wrongFieldCount, 1);
}

TEST(TextTable, TruncatedQuotedFieldNamesItsLine) {
  // Line breaks count alike inside quoted fields and out (LF, CR LF, lone
  // CR), in small blocks too, which cut the text between records.
  struct Case {
    const char* input;
    const char* line;
  } cases[] = {
      {"u,g,r,i\n16,15,14,13\n\"16,15,14,13\n15,14,13,12\n", "line 3:"},
      {"u,g,r,i\r\"a\rb\",15,14,13\r\n\"x\ny\",1,2,3\r\"open,1,2,3\r", "line 6:"},
      {"# comment\r\nu,g,r,i\n\"open\r\n", "line 3:"},
  };
  // LFs alone, in quotes across the cuts, after enough rows for the header
  // to be read: each counted once, in the chunk it ends up in.
  std::string quotedLineFeeds = "u,g,r,i\n";
  for (int k = 0; k < 40; ++k) quotedLineFeeds += "\"a\nb\",15,14,13\n";
  quotedLineFeeds += "\"open,1,2,3\n";
  // Case keeps only a pointer, so quotedLineFeeds must not change from here on.
  const Case longer{quotedLineFeeds.c_str(), "line 82:"};
  for (const Case& c : {cases[0], cases[1], cases[2], longer}) {
    for (std::size_t block = 1; block <= 24; block += block < 16 ? 1 : 8) {  // 1..16, 24
      SCOPED_TRACE(testing::PrintToString(std::string(c.input)) + " in blocks of " +
                   std::to_string(block));
      TextRunOptions options;
      options.readBlock = block;
      try {
        runText(c.input, nullptr, options);
        FAIL() << "a file ending inside quotes must be an error";
      } catch (const catalogue::CatalogueError& error) {
        EXPECT_NE(std::string(error.what()).find(c.line), std::string::npos) << error.what();
      }
    }
  }
}

// Compares the threaded pipeline with transformTexts called directly for each row, both for the
// status and for every result column.
TEST(TextTable, RandomRowsEqualTheWindowsTextsRowByRow) {
  std::mt19937 random(2121);
  std::uniform_real_distribution<double> magnitude(-1.0, 32.0);
  std::uniform_real_distribution<double> sigma(-0.1, 1.1);
  const char* odd[] = {"", " ", "abc", "1e39", "\"15,3\"", "\"16.5\"", "nan", "0"};
  std::vector<InputTexts> rows;
  std::vector<std::string> storage;
  // Room for all 160000 cells is taken at once. Growing the vector would move its strings, and a
  // view of a short string, whose characters may sit inside the string object, would then dangle.
  storage.reserve(20000 * 8);
  std::string input = "u,g,r,i,du,dg,dr,di\n";
  for (int n = 0; n < 20000; ++n) {
    InputTexts texts;
    for (std::size_t k = 0; k < 8; ++k) {
      char cell[32];
      // About one cell in 17 is an oddity: empty, not a number, huge or quoted. "15,3" in quotes
      // also checks that its comma doesn't split the cell.
      if (random() % 17 == 0) {
        std::snprintf(cell, sizeof cell, "%s", odd[random() % 8]);
      } else {
        std::snprintf(cell, sizeof cell, "%.*f", static_cast<int>(random() % 7),
                      k < 4 ? magnitude(random) : sigma(random));
      }
      storage.emplace_back(cell);
      input += (k > 0 ? "," : "") + storage.back();
      texts[k] = storage.back();
    }
    input += "\n";
    rows.push_back(texts);
  }
  TextRunOptions options;
  options.threads = 4;
  options.readBlock = 4096;  // many chunks, records across block edges
  const auto output = records(runText(input, nullptr, options));
  ASSERT_EQ(output.size(), rows.size() + 1);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    InputTexts unquoted = rows[n];
    for (auto& text : unquoted) {
      // transformTexts is given the field's value, not its CSV spelling. Cutting off the outer
      // quotes is enough because no entry of odd has a doubled quote inside.
      if (!text.empty() && text.front() == '"') text = text.substr(1, text.size() - 2);
    }
    const TransformOutcome expected = transformTexts(unquoted);
    const auto& cells = output[n + 1];
    // Eight input columns and 19 added ones; the status is the last, at index 26.
    ASSERT_EQ(cells.size(), 27u);
    ASSERT_EQ(cells[26], expected.message) << "row " << n;
    for (std::size_t k = 0; k < kResultFieldCount; ++k) {
      // A result whose text is a single space is written as an empty field, and a row that did not
      // complete has all its results empty.
      const std::string want = expected.completed() && expected.results[k].view() != " "
                                   ? std::string(expected.results[k].view())
                                   : std::string();
      ASSERT_EQ(cells[8 + k], want) << "row " << n << " result " << k;
    }
  }
}

TEST(BatchOptions, ParsesAndRejects) {
  const BatchOptions options = parseOptions(
      {"--u", "psfMag_u", "--di", "e_imag", "--threads", "3", "-o", "out.tsv", "in.csv"});
  // The overrides follow the order u, g, r, i, du, dg, dr, di, so --u sets index 0 and --di index
  // 7.
  EXPECT_EQ(options.overrides[0], "psfMag_u");
  EXPECT_EQ(options.overrides[7], "e_imag");
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.output, "out.tsv");
  EXPECT_EQ(options.input, "in.csv");
  // Only the first list spells out its type; the bare braces after it take theirs from it. The bad
  // inputs include an unknown option, values that don't fit, a second input file and an option
  // without its value.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--frobnicate"},
                                              {"--threads", "0"},
                                              {"--threads", "2x"},
                                              {"--format", "xls"},
                                              {"a.csv", "b.csv"},
                                              {"--delimiter", "x"},
                                              {"--delimiter", ";;"},
                                              {"-o"}}) {
    SCOPED_TRACE(bad[0]);
    EXPECT_THROW(parseOptions(bad), catalogue::CatalogueError);
  }
  EXPECT_EQ(parseOptions({"--delimiter", "tab"}).delimiter, '\t');
  EXPECT_EQ(parseOptions({"--delimiter", ";"}).delimiter, ';');
  // The extension counts in upper or lower case, and a compression suffix after .fits is looked
  // through. An unknown extension gives no format rather than a default.
  EXPECT_EQ(formatOfName("Survey.FITS.gz"), TableFormat::Fits);
  EXPECT_EQ(formatOfName("survey.fits.fz"), TableFormat::Fits);
  EXPECT_EQ(formatOfName("stars.tab"), TableFormat::Tsv);
  EXPECT_EQ(formatOfName("stars.CSV"), TableFormat::Csv);
  EXPECT_EQ(formatOfName("stars.dat"), std::nullopt);
}

TEST(TextTable, TsvHasNoQuotingAndConvertsToCsv) {
  TextRunOptions options;
  options.input = kTsv;
  options.output = kCsv;
  const auto rows =
      records(runText("name\tu\tg\tr\ti\n\"a, b\"\t16.5\t15.2\t14.7\t14.5\n", nullptr, options));
  ASSERT_EQ(rows.size(), 2u);
  // The output is CSV, so these quotes come back from records() only if the writer quoted the
  // field and doubled them. Copied unchanged, the field would read back without quotes.
  EXPECT_EQ(rows[1][0], "\"a, b\"") << "a TSV quote is a character like any other";
  EXPECT_EQ(rows[1][5], "15.750");
  EXPECT_EQ(rows[1].back(), "Completed");
}

// Runs quelmar-batch's run on input (a file named name) with the options
// given: (its output, or "error: " and the message).
std::string runOnFile(const std::string& name, const std::string& input,
                      std::vector<std::string> arguments) {
  const TemporaryFolder folder;
  writeFileBytes(folder.path / name, input);
  // The output name ends in the input's extension, so the format its name suggests is the same
  // unless a test passes --output-format.
  arguments.insert(arguments.end(), {"--no-progress", (folder.path / name).string(), "-o",
                                     (folder.path / ("out-" + name)).string()});
  try {
    runBatch(parseOptions(arguments));
  } catch (const catalogue::CatalogueError& error) {
    return std::string("error: ") + error.what();
  }
  return readFileBytes(folder.path / ("out-" + name));
}

// The rows are checked as raw text, not through records(), because the delimiter and the copied
// quotes are the point here.
TEST(BatchRun, DelimiterReadsTextSeparatedBySemicolonsAndKeepsThem) {
  const std::string out =
      runOnFile("stars.csv", "name;u;g;r;i\n\"a;b\";16.5;15.2;14.7;14.5\nc;16,5;15,2;14,7;14,5\n",
                {"--delimiter", ";"});
  std::vector<std::string> lines;
  // No field here holds a line break, so cutting at each LF gives exactly the rows.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].substr(0, 20), "name;u;g;r;i;U;B;V;R");
  EXPECT_TRUE(lines[1].starts_with("\"a;b\";16.5;15.2;14.7;14.5;15.750;15.605;14.895;"))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(";Completed"));
  EXPECT_TRUE(lines[2].ends_with(";Error with u'")) << "a decimal comma is no number";
  // Into another format, that format's own delimiter.
  EXPECT_TRUE(runOnFile("stars.csv", "u|g|r|i\n16.5|15.2|14.7|14.5\n",
                        {"--delimiter", "|", "--output-format", "tsv"})
                  .starts_with("u\tg\tr\ti\tU\tB"));
}

// Each case reads a header with the wrong delimiter, or gives one where it isn't allowed, and
// compares the full message, advice included. Two spaces between the names still lead to one
// comma, since tr -s squeezes runs.
TEST(BatchRun, AHeaderReadAsOneColumnSaysWhatReadsIt) {
  const std::string lead =
      "error: no column for the u' magnitude: the header was read as one column: its names are "
      "separated by ";
  const struct {
    const char* name;
    const char* input;
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {"a.csv",
       "u;g;r;i\n16.5;15.2;14.7;14.5\n",
       {},
       lead + "';', not ','; read it with --delimiter ';'"},
      {"a.csv",
       "u\tg\tr\ti\n16.5\t15.2\t14.7\t14.5\n",
       {},
       lead + "tabs, not ','; read it with --delimiter 'tab'"},
      {"a.tsv",
       "u,g,r,i\n16.5,15.2,14.7,14.5\n",
       {},
       lead + "',', not tabs; read it with --delimiter ','"},
      {"a.csv",
       "u  g  r  i\n16.5  15.2  14.7  14.5\n",
       {},
       lead + "spaces, not ','; make it CSV first (tr -s ' ' ',' for a table without quoted text)"},
      {"a.ecsv",
       "# %ECSV 1.0\n# ---\nu g r i\n",
       {"--delimiter", ";"},
       "error: --delimiter is for CSV and TSV input (ECSV names its own in its header)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(runOnFile(c.name, c.input, c.arguments), c.message);
  }
  // The hint depends on the separators in the header, not on its names: x and y are no magnitudes,
  // yet ';' is still reported.
  EXPECT_TRUE(runOnFile("a.csv", "x;y\n1;2\n", {}).starts_with(lead + "';'"));
  EXPECT_TRUE(runOnFile("a.csv", "name\nx\n", {}).ends_with("name it with --u NAME"))
      << "a table of one column is told as before";
}

// The good row before the open quote lets the run get past the header before it fails. The folder
// may then hold the input alone, with neither out.csv nor a leftover under another name.
TEST(BatchRun, FailedRunLeavesNoPartialOutput) {
  const TemporaryFolder folder;
  const auto& folder_ = folder.path;
  const std::string input = (folder_ / "broken.csv").string();
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    std::fputs("u,g,r,i\n16.5,15.2,14.7,14.5\n\"unterminated,1,2,3\n", f);
    std::fclose(f);
  }
  BatchOptions options;
  options.input = input;
  options.output = (folder_ / "out.csv").string();
  options.progress = false;
  EXPECT_THROW(runBatch(options), catalogue::CatalogueError);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"broken.csv"});

  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    std::fputs("u,g,r,i\n16.5,15.2,14.7,14.5\n", f);
    std::fclose(f);
  }
  // The same options with a sound file at the same path must succeed, so the failure above came
  // from the content and leaves nothing that blocks a later run.
  const RowCounts counts = runBatch(options);
  EXPECT_EQ(counts.completed, 1);
  EXPECT_TRUE(std::filesystem::exists(options.output));
}

}  // namespace
}  // namespace quelmar::batch
