// The catalogue files astronomers download, read without editing and written
// back in their own shape; the column rules that keep Johnson-Cousins
// columns apart from SDSS ones; and what no text table can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/column_detection.h"
#include "in_memory_text_run.h"

namespace quelmar::batch {
namespace {

// Splits on one character and leaves everything else in the line, so with the default '\n' a CR LF
// text keeps its '\r' at the end of each line. A terminator at the very end adds no empty entry:
// "a\n" gives one line and "a\n\n" gives two, the second empty.
std::vector<std::string> lines(const std::string& text, char terminator = '\n') {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line, terminator)) out.push_back(line);
  return out;
}

// The delimiter is added once more before splitting because getline yields nothing for an empty
// last cell: "a," becomes "a,," and gives "a" and "", so back() really is the last column. Quotes
// mean nothing here; a quoted cell holding the delimiter would be cut in two, so use this on rows
// without one.
std::vector<std::string> cells(const std::string& line, char delimiter) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line + delimiter);
  while (std::getline(in, cell, delimiter)) out.push_back(cell);
  return out;
}

// The leading "#Table1" line comes through unchanged, and the header is the line after it. The
// sample has 11 columns of its own, so index 11 is the first one added, U.
TEST(DownloadedTables, SkyServerCsvKeepsItsTableLine) {
  const InMemoryRun run =
      runTextInMemory(readFileBytes(QUELMAR_SOURCE_DIR "/tests/data/skyserver_sample.csv"), {});
  const auto out = lines(run.output);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "#Table1");
  EXPECT_EQ(cells(out[1], ',').back(), "status");
  EXPECT_EQ(cells(out[2], ',')[11], "15.750");
  EXPECT_EQ(run.counts.rows, 2);
  EXPECT_EQ(run.counts.completed, 2);
}

TEST(DownloadedTables, VizierTsvExtendsItsUnitsAndDashes) {
  TextRunOptions tsv;
  tsv.input = tsv.output = kTsv;
  // The large block takes this small sample in one read, while 7 bytes cuts it inside cells and
  // lines. Both must give the same output.
  for (const std::size_t block : {std::size_t{1} << 20, std::size_t{7}}) {
    SCOPED_TRACE(block);
    tsv.readBlock = block;  // the units and dashes may arrive piece by piece
    const InMemoryRun run =
        runTextInMemory(readFileBytes(QUELMAR_SOURCE_DIR "/tests/data/vizier_sample.tsv"), tsv);
    const auto out = lines(run.output);
    // ASSERT rather than EXPECT, since the lines below index into the vector without a bounds
    // check. A failed ASSERT leaves the whole test, so the other block size is then not tried.
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(out[0], "#");
    const auto header = cells(out[14], '\t');
    const auto units = cells(out[15], '\t');
    const auto dashes = cells(out[16], '\t');
    // The 19 added columns are five magnitudes (U, B, V, Rc, Ic), four colours, the nine errors of
    // those, and the status. After the sample's 9 columns, U is therefore at 9, Rc-Ic at 9 + 8 =
    // 17 and status at 9 + 18 = 27, the indexes used below.
    ASSERT_EQ(header.size(), 9u + 19u);
    ASSERT_EQ(units.size(), header.size());
    ASSERT_EQ(dashes.size(), header.size());
    EXPECT_EQ(header[9], "U");
    EXPECT_EQ(units[9], "mag");
    EXPECT_EQ(units[27], "") << "status has no unit";
    EXPECT_EQ(dashes[17], "-----") << "as long as the name Rc-Ic";
    EXPECT_EQ(cells(out[17], '\t')[9], "15.750");
    // A star that cannot be transformed still gets its line and counts as a row; the last column
    // names the band that stopped it.
    EXPECT_EQ(cells(out[18], '\t').back(), "Error with u'") << "a blank u' cell";
    EXPECT_EQ(run.counts.rows, 2) << "the units and dashes are not stars";
  }
}

// With no '\n' anywhere in the input, the '\r' alone must end the records. The quoted "17" must
// still be read as a number, or the second star would not end in "Completed".
TEST(DownloadedTables, LoneCarriageReturnsEndLines) {
  const InMemoryRun run =
      runTextInMemory("u,g,r,i\r16.5,15.2,14.7,14.5\r\"17\",16,15.5,15.3\r", {});
  const auto out = lines(run.output, '\r');
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(cells(out[1], ',')[4], "15.750");
  EXPECT_EQ(cells(out[2], ',').back(), "Completed");
  EXPECT_EQ(run.output.find('\n'), std::string::npos) << "the output keeps the lone CR";
}

TEST(DownloadedTables, ItsOwnOutputAgainGetsSuffixedColumns) {
  const std::string once =
      runTextInMemory(readFileBytes(QUELMAR_SOURCE_DIR "/tests/data/skyserver_sample.csv"), {})
          .output;
  // The second run sees 11 + 19 = 30 columns and adds 19 more, so the first run's U stays at 11
  // and the new one is at 30. A name that is already taken gets "_2", which keeps the header's
  // names distinct.
  const InMemoryRun twice = runTextInMemory(once, {});
  const auto header = cells(lines(twice.output)[1], ',');
  ASSERT_EQ(header.size(), 11u + 19u + 19u);
  EXPECT_EQ(header[11], "U");
  EXPECT_EQ(header[30], "U_2");
  EXPECT_EQ(header.back(), "status_2");
  EXPECT_EQ(twice.counts.completed, 2) << "U, B ... are not taken for u', g' ...";
}

TEST(DownloadedTables, WhatTextCannotHoldStopsTheRunNamingTheLine) {
  // Just the output dialect changes; the input is still read as comma-separated. A tab or line
  // break inside quotes is thus a legal field on reading and fails when it has to be written as
  // TSV.
  TextRunOptions toTsv;
  toTsv.output = kTsv;
  TextRunOptions toTsvInPieces = toTsv;
  toTsvInPieces.readBlock = 64;  // the line is counted across many chunks
  std::string manyRows = "name,u,g,r,i\r\n";
  for (int n = 0; n < 39; ++n) manyRows += "\"x y\",17,16,15.5,15.3\r\n";
  manyRows += "\"a\nb\",17,16,15.5,15.3\r\n";
  TextRunOptions smallRecords;
  smallRecords.readBlock = 512;
  smallRecords.maxRecordBytes = 2048;
  struct Case {
    const char* name;
    std::string input;
    TextRunOptions options;
    const char* message;
  } cases[] = {
      {"a tab in a CSV field, written as TSV", "name,u,g,r,i\n\"has\ttab\",17,16,15.5,15.3\n",
       toTsv, "line 2, column 1 (name): the field holds a tab"},
      {"a line break in a CSV field, written as TSV",
       "name,u,g,r,i\n1,17,16,15.5,15.3\n\"two\nlines\",17,16,15.5,15.3\n", toTsv,
       "line 3, column 1 (name)"},
      {"a quoted line break far down, read in small pieces", manyRows, toTsvInPieces,
       "line 41, column 1 (name)"},
      {"a quote never closed, longer than a record may be",
       "u,g,r,i\n16.5,15.2,14.7,14.5\n\"" + std::string(5000, 'x') + "\n" + std::string(5000, 'y'),
       smallRecords, "line 3: a record longer than"},
  };
  // The message is looked for as a part of the error text, so a case can give just the line,
  // column and reason it cares about. An exception of another type is not caught here and fails
  // the test through gtest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runTextInMemory(c.input, c.options);
      ADD_FAILURE() << "must fail";
    } catch (const catalogue::CatalogueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Expects text with bare '\n' endings: an existing CR LF would turn into CR CR LF.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(DownloadedTables, EachTableOfAMultiTableFileIsReadWithItsOwnHeader) {
  const std::string skyServer =
      readFileBytes(QUELMAR_SOURCE_DIR "/tests/data/skyserver_two_tables.csv");
  const std::string vizier = readFileBytes(QUELMAR_SOURCE_DIR "/tests/data/vizier_two_tables.tsv");
  TextRunOptions csv, tsv;
  tsv.input = tsv.output = kTsv;
  struct Case {
    const char* name;
    std::string input;
    TextRunOptions options;
    char delimiter;
  } cases[] = {{"SkyServer, three queries", skyServer, csv, ','},
               {"SkyServer with CR LF", withCrLf(skyServer), csv, ','},
               {"VizieR, two resources", vizier, tsv, '\t'}};
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block));
      TextRunOptions options = c.options;
      // A copy, because each case is run once per block size and its own options are const.
      options.readBlock = block;
      const InMemoryRun run = runTextInMemory(c.input, options);
      std::string output = run.output;
      // Dropping the CRs lets the LF and the CR LF case share the expectations below; otherwise
      // the last cell of a line would read "Completed\r".
      output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
      const auto out = lines(output);
      EXPECT_EQ(run.counts.completed, c.delimiter == ',' ? 3 : 2);
      // A "#Table2" line or a second header taken for a star would raise rows but not completed,
      // so the two counts would part.
      EXPECT_EQ(run.counts.rows, run.counts.completed) << "no table line or header became a row";
      if (c.delimiter == ',') {
        ASSERT_EQ(out.size(), 10u);
        EXPECT_EQ(out[3], "#Table2");
        const auto header = cells(out[4], ',');
        // This table has 5 columns before the added 19, so U is at index 5. The width comes from
        // its own header, not from that of the table before it.
        ASSERT_EQ(header.size(), 5u + 19u);
        EXPECT_EQ(header[5], "U");
        // The second table orders the bands i r g u: its own positions.
        EXPECT_EQ(cells(out[5], ',')[5], "19.106");
        EXPECT_EQ(cells(out[5], ',').back(), "Completed");
        EXPECT_EQ(out[8], "objID,specClass,z") << "a table without magnitudes is copied";
        EXPECT_EQ(out[9], "1237648720693756035,STAR,0.0001");
        ASSERT_EQ(run.counts.tablesCopied.size(), 1u);
        EXPECT_NE(run.counts.summary().find("the table at line 9 (no column for"),
                  std::string::npos)
            << run.counts.summary();
      } else {
        ASSERT_EQ(out.size(), 17u);
        const auto header = cells(out[12], '\t');
        // Six columns of its own here, so U and its unit "mag" are at index 6, and the star
        // follows at out[15].
        ASSERT_EQ(header.size(), 6u + 19u);
        EXPECT_EQ(header[0], "objID");
        EXPECT_EQ(cells(out[13], '\t')[6], "mag") << "its own units line";
        EXPECT_EQ(cells(out[15], '\t')[6], "19.106");
        EXPECT_EQ(cells(out[15], '\t').back(), "Completed");
        EXPECT_EQ(out[8], "") << "the blank line between the tables stays";
      }
    }
  }
}

// An observer's note between the stars of one table is kept, and the rows
// go on under the same header: only a "#" line whose next record is a
// header (names, no number) opens another table.
TEST(DownloadedTables, ANoteBetweenTheStarsKeepsTheTableGoing) {
  const std::string star = "16.5,15.2,14.7,14.5";
  const std::string input = "u,g,r,i\n" + star + "\n# clouds from here on\n" + star + "\n#\n\n" +
                            star + "\n#Table2\nu,g,r,i\n" + star + "\n";
  // In blocks of 5 bytes a "#" line and the record after it, which decides whether a new table
  // starts, arrive in different reads.
  for (const std::size_t block : {std::size_t{1} << 20, std::size_t{5}}) {
    SCOPED_TRACE(block);
    TextRunOptions options;
    options.readBlock = block;
    const InMemoryRun run = runTextInMemory(input, options);
    const auto out = lines(run.output);
    ASSERT_EQ(out.size(), 10u) << run.output;
    EXPECT_EQ(out[2], "# clouds from here on");
    EXPECT_EQ(out[4], "#");
    EXPECT_EQ(out[5], "");
    EXPECT_EQ(cells(out[6], ',').back(), "Completed") << "the stars after the note are transformed";
    EXPECT_EQ(cells(out[8], ',').size(), 4u + 19u) << "a header after a # line opens a table";
    // Five rows here would mean that the second header was taken for a star.
    EXPECT_EQ(run.counts.rows, 4);
    EXPECT_EQ(run.counts.completed, 4);
  }
  // Messages after a note name the file's own lines.
  TextRunOptions options;
  options.readBlock = 5;
  try {
    runTextInMemory("u,g,r,i\n" + star + "\n# note\n\"16.5,15.2\n", options);
    ADD_FAILURE() << "a quote that is never closed was read";
  } catch (const catalogue::CatalogueError& error) {
    EXPECT_STREQ(error.what(), "line 4: the input ends inside a quoted field that opens there");
  }
}

// After a "#" line, a record that holds no number is a star of the same
// table when the header holds for it (its u' g' r' i' cells are there and
// blank), and the header of another table when it names other columns,
// even as many as the table has.
TEST(DownloadedTables, AStarWithNoMagnitudesAfterANoteIsARowAndANewHeaderATable) {
  const std::string star = "16.5,15.2,14.7,14.5";
  // In the first three cases star B has blank u, g, r and i cells, so it counts as a row but not
  // as completed: 3 rows, 2 completed. "objID,ra,dec,type,flags" is as wide as its table, but has
  // names where the magnitudes would be. "name,,," has 4 cells and does not reach the i column,
  // the fifth. Both open a table that is copied, whose rows are in neither count.
  struct Case {
    const char* name;
    std::string input;
    TextDialect dialect;
    long long rows, completed;
    std::size_t tablesCopied;
  } cases[] = {
      {"CSV", "name,u,g,r,i\nA," + star + "\n# clouds from here on\nB,,,,\nC," + star + "\n", kCsv,
       3, 2, 0},
      {"TSV, blanks in the cells",
       "name\tu\tg\tr\ti\t note\nA\t16.5\t15.2\t14.7\t14.5\t\n"
       "# clouds\n\nB\t \t \t \t \t\nC\t16.5\t15.2\t14.7\t14.5\tx\n",
       kTsv, 3, 2, 0},
      {"CSV, quoted empty cells",
       "name,u,g,r,i\nA," + star + "\n#\n\"B\",\"\",\"\",\"\",\"\"\nC," + star + "\n", kCsv, 3, 2,
       0},
      {"another table as wide",
       "name,u,g,r,i\nA," + star +
           "\n#Table2\nobjID,ra,dec,type,flags\n"
           "1237,229.5,-0.37,6,0\n",
       kCsv, 1, 1, 1},
      {"another table, narrower", "name,u,g,r,i,x\nA," + star + ",\n#Table2\nname,,,\nB,,,\n", kCsv,
       1, 1, 1},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block));
      TextRunOptions options;
      options.input = options.output = c.dialect;
      options.readBlock = block;
      const InMemoryRun run = runTextInMemory(c.input, options);
      EXPECT_EQ(run.counts.rows, c.rows) << run.output;
      EXPECT_EQ(run.counts.completed, c.completed) << run.output;
      EXPECT_EQ(run.counts.tablesCopied.size(), c.tablesCopied) << run.counts.summary();
      const auto out = lines(run.output);
      ASSERT_FALSE(out.empty());
      // The last line shows which way the record after the note was taken. Had B been read as a
      // header, star C would have been copied without a status.
      if (c.tablesCopied == 0) {
        EXPECT_EQ(cells(out.back(), c.dialect.delimiter).back(), "Completed")
            << "the star after the one with no magnitudes: " << out.back();
      } else {
        EXPECT_EQ(out.back(), lines(c.input).back()) << "the other table's row, copied unchanged";
      }
    }
  }
}

// A spreadsheet's export in a comma-decimal locale, read with its ';':
// every star rejected, and the summary says why, naming the column that
// held no number but numbers with a decimal comma.
TEST(DownloadedTables, ColumnsOfDecimalCommasAreNamedInTheSummary) {
  // Starts right after the column name, so it serves both to build the expected text and to search
  // for a note about whichever column.
  const std::string note = " holds numbers with a decimal comma (";
  // The note names one column even when all four qualify: u in the first case. An "x" beside
  // "15,2" does not prevent it, and the blanks around the value are dropped in the quotation. One
  // plain number in the column does prevent it. In the last case u holds just "x", and no note is
  // expected although g, r and i have decimal commas.
  struct Case {
    const char* name;
    std::string rows;
    std::string said;  // empty: no note
  } cases[] = {
      {"every magnitude", "a;16,5;15,2;14,7;14,5\nb;17,1;15,2;14,7;14,5\n",
       "; column u" + note + "\"16,5\"), which are no numbers here (\".\" is the decimal point): "},
      {"only g, blanks around", "a;16.5; 15,2 ;14.7;14.5\nb;16.5;x;14.7;14.5\n",
       "; column g" + note + "\"15,2\")"},
      {"a star has a number there", "a;16,5;15,2;14,7;14,5\nb;16.5;15.2;14.7;14.5\n", ""},
      {"no number, no comma", "a;x;15,2;14,7;14,5\n", ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block));
      TextRunOptions options;
      // With ';' on both sides the comma is an ordinary character, so "16,5" stays one cell
      // instead of splitting into two.
      options.input.delimiter = options.output.delimiter = ';';
      options.readBlock = block;
      const std::string summary =
          runTextInMemory("name;u;g;r;i\n" + c.rows, options).counts.summary();
      if (c.said.empty()) {
        EXPECT_EQ(summary.find(note), std::string::npos) << summary;
      } else {
        EXPECT_NE(summary.find(c.said), std::string::npos) << summary;
        // The first and the last match being at the same place means the note occurs exactly once.
        EXPECT_EQ(summary.find(note), summary.rfind(note)) << "one column named: " << summary;
      }
    }
  }
}

// Whole outputs are compared byte by byte, line endings included. In the good row the colours
// follow from the magnitudes, as U-B = 15.750 - 15.605 = 0.145, and the nine error cells stay
// empty because the input has no error columns. The row of six cells under four names is not
// transformed: its first four cells, 18 empty ones, the status, then the two surplus cells. Its
// quotes go in TSV, where a comma needs none.
TEST(DownloadedTables, LinesThatAreNoStarsAndRowsOfTheWrongWidth) {
  TextRunOptions tsv;
  tsv.input = tsv.output = kTsv;
  TextRunOptions toTsv;
  toTsv.output = kTsv;
  struct Case {
    const char* name;
    std::string input;
    TextRunOptions options;
    std::string expected;
    long long rows;
  } cases[] = {
      {"a blank line at the end",
       "u,g,r,i\n16.5,15.2,14.7,14.5\n\n",
       {},
       "u,g,r,i,U,B,V,Rc,Ic,U-B,B-V,V-Rc,Rc-Ic,dU,dB,dV,dRc,dIc,dU-B,dB-V,dV-Rc,dRc-Ic,status\n"
       "16.5,15.2,14.7,14.5,15.750,15.605,14.895,14.490,14.080,0.145,0.710,0.405,0.410,,,,,,,,,,"
       "Completed\n\n",
       1},
      {"blank lines between rows, CR LF",
       "u,g,r,i\r\n\r\n16.5,15.2,14.7,14.5\r\n\r\n",
       {},
       "u,g,r,i,U,B,V,Rc,Ic,U-B,B-V,V-Rc,Rc-Ic,dU,dB,dV,dRc,dIc,dU-B,dB-V,dV-Rc,dRc-Ic,status\r\n"
       "\r\n16.5,15.2,14.7,14.5,15.750,15.605,14.895,14.490,14.080,0.145,0.710,0.405,0.410,,,,,,,,"
       ",,Completed\r\n\r\n",
       1},
      {"a star, then a row of VizieR's '-' nulls: no units line",
       "u\tg\tr\ti\n16.5\t15.2\t14.7\t14.5\n-\t-\t-\t-\n", tsv,
       "u\tg\tr\ti\tU\tB\tV\tRc\tIc\tU-B\tB-V\tV-Rc\tRc-Ic\tdU\tdB\tdV\tdRc\tdIc\tdU-B\tdB-V\tdV-"
       "Rc\tdRc-Ic\tstatus\n"
       "16.5\t15.2\t14.7\t14.5\t15.750\t15.605\t14.895\t14.490\t14.080\t0.145\t0.710\t0.405\t0."
       "410\t\t\t\t\t\t\t\t\t\tCompleted\n"
       "-\t-\t-\t-\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tError with u'\n",
       2},
      {"a row longer than its header: the status under its name, the surplus after it",
       "u,g,r,i\n16.5,15.2,14.7,14.5,\"x,y\",z\n",
       {},
       "u,g,r,i,U,B,V,Rc,Ic,U-B,B-V,V-Rc,Rc-Ic,dU,dB,dV,dRc,dIc,dU-B,dB-V,dV-Rc,dRc-Ic,status\n"
       "16.5,15.2,14.7,14.5,,,,,,,,,,,,,,,,,,,Wrong number of fields,\"x,y\",z\n",
       1},
      {"the same, written as TSV", "u,g,r,i\n16.5,15.2,14.7,14.5,\"x,y\",z\n", toTsv,
       "u\tg\tr\ti\tU\tB\tV\tRc\tIc\tU-B\tB-V\tV-Rc\tRc-Ic\tdU\tdB\tdV\tdRc\tdIc\tdU-B\tdB-V\tdV-"
       "Rc\tdRc-Ic\tstatus\n"
       "16.5\t15.2\t14.7\t14.5\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tWrong number of "
       "fields\tx,y\tz\n",
       1},
      {"a UTF-8 byte-order mark is kept",
       "\xEF\xBB\xBFu,g,r,i\n16.5,15.2,14.7,14.5\n",
       {},
       "\xEF\xBB\xBFu,g,r,i,U,B,V,Rc,Ic,U-B,B-V,V-Rc,Rc-Ic,dU,dB,dV,dRc,dIc,dU-B,dB-V,dV-Rc,dRc-"
       "Ic,status\n"
       "16.5,15.2,14.7,14.5,15.750,15.605,14.895,14.490,14.080,0.145,0.710,0.405,0.410,,,,,,,,,,"
       "Completed\n",
       1},
  };
  for (const Case& c : cases) {
    // Blocks of 2 bytes split the pairs that must be seen together: in the CR LF case the '\r' at
    // offset 7 ends one block and the '\n' at 8 opens the next, and the three bytes of the
    // byte-order mark are spread over two blocks.
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{2}}) {
      SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block));
      TextRunOptions options = c.options;
      options.readBlock = block;
      const InMemoryRun run = runTextInMemory(c.input, options);
      EXPECT_EQ(run.output, c.expected);
      // A row of the wrong width and a row of "-" nulls do count, although neither is completed.
      EXPECT_EQ(run.counts.rows, c.rows) << "blank lines are not counted";
    }
  }
}

}  // namespace
}  // namespace quelmar::batch
