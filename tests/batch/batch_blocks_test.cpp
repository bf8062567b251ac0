// A text catalogue cut into blocks: the parts, one after another, are the
// whole run's output byte for byte, wherever the cuts fall (inside quoted
// fields with line breaks, between the CR and LF of a line end, inside the
// head), and messages name the file's lines.
#include "batch/text/text_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"
#include "in_memory_text_run.h"

namespace quelmar::batch {
namespace {

// A catalogue whose text fields carry quotes, delimiters and line breaks,
// with LF, CR LF or lone CR line ends and blank lines.
std::string quotedCatalogue(std::mt19937& random, int rows) {
  const char* ends[] = {"\n", "\r\n", "\r"};
  const std::string end = ends[random() % 3];
  std::string text = "\xEF\xBB\xBF# a comment" + end + "name,u,g,r,i,du,dg,dr,di" + end;
  const char* names[] = {"\"M 31\"",           "\"a, b\"", "\"two\nlines\"", "\"CR\r\nLF\"",
                         "\"say \"\"hi\"\"\"", "plain",    "\"\"",           "\"x\"y"};
  std::uniform_real_distribution<double> magnitude(-1.0, 31.0);
  for (int k = 0; k < rows; ++k) {
    text += names[random() % 8];
    char cells[160];
    std::snprintf(cells, sizeof cells, ",%.3f,%.3f,%.3f,%.3f,0.0%d,0.0%d,0.%d,0.0%d",
                  magnitude(random), magnitude(random), magnitude(random), magnitude(random),
                  static_cast<int>(random() % 10), static_cast<int>(random() % 10),
                  static_cast<int>(random() % 10), static_cast<int>(random() % 10));
    text += cells;
    text += end;
    if (random() % 9 == 0) text += end;  // a blank line
  }
  return text;
}

// The parts of the blocks at cuts (sorted, inside the file), concatenated.
std::string transformInBlocks(const std::filesystem::path& input,
                              const std::filesystem::path& folder, std::vector<long long> cuts,
                              long long size, const TextRunOptions& options, RowCounts& counts) {
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(size);
  std::vector<TextBlockScan> scans;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    scans.push_back(scanTextBlock(input, cuts[k], cuts[k + 1], options.input));
  }
  const TextHead head = probeTextHead(input, options);
  const std::vector<TextBlock> blocks = composeTextBlocks(cuts, scans, head.inputBytes);
  EXPECT_EQ(blocks.size(), cuts.size() - 1);
  std::string joined;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::filesystem::path part = folder / ("part" + std::to_string(k));
    counts += transformTextBlock(input, blocks[k], head, options, part);
    joined += readFileBytes(part);
  }
  return joined;
}

TEST(TextBlocks, PartsJoinToTheWholeRunWhereverTheCutsFall) {
  const TemporaryFolder folder;
  std::mt19937 random(1237);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const std::string text = quotedCatalogue(random, 1 + static_cast<int>(random() % 60));
    const std::filesystem::path input = folder.path / "in.csv";
    writeFileBytes(input, text);
    TextRunOptions options;
    options.readBlock = 1 + random() % 300;  // chunks of every size, records split across them
    options.threads = static_cast<unsigned>(trial % 3);  // 0: all on the caller's thread
    const InMemoryRun run = runTextInMemory(text, options);
    const std::string& whole = run.output;
    const RowCounts& expected = run.counts;
    std::vector<long long> cuts;
    for (int k = static_cast<int>(random() % 6); k > 0; --k) {
      cuts.push_back(1 + static_cast<long long>(random() % (text.size() - 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    RowCounts counts;
    const std::string joined = transformInBlocks(
        input, folder.path, cuts, static_cast<long long>(text.size()), options, counts);
    ASSERT_EQ(joined, whole);
    EXPECT_EQ(counts.summary(), expected.summary());
  }
}

TEST(TextBlocks, ABlockReadAheadIsTheExactBlockWheneverItReadsAlike) {
  // Every cut of quoted catalogues: read ahead of the quoting before it, a
  // block either reads alike from its true state (and its output is then
  // the exact block's), or says it does not; most cuts read alike.
  const TemporaryFolder folder;
  std::mt19937 random(4241);
  int cuts = 0;
  int alike = 0;
  for (int trial = 0; trial < 6; ++trial) {
    const std::string text = quotedCatalogue(random, 12);
    const std::filesystem::path input = folder.path / "in.csv";
    writeFileBytes(input, text);
    TextRunOptions options;
    options.threads = 0;
    const TextHead head = probeTextHead(input, options);
    const auto size = static_cast<long long>(text.size());
    for (long long cut = 1; cut < size; ++cut) {
      SCOPED_TRACE(cut);
      const std::vector<TextBlock> blocks =
          composeTextBlocks({0, cut, size},
                            {scanTextBlock(input, 0, cut, options.input),
                             scanTextBlock(input, cut, size, options.input)},
                            head.inputBytes);
      ASSERT_EQ(blocks.size(), 2u);
      // Its rows straight into the buffer its other output is appended to,
      // as a Dask worker keeps a block's output.
      ByteBuffer ahead;
      TextRunOptions inMemory = options;
      inMemory.outputInMemory = &ahead;
      const TextBlockAhead read = transformTextBlockAhead(
          input, cut, size, head, inMemory, [&](std::span<const std::string_view> pieces) {
            for (const std::string_view piece : pieces) ahead.append(piece);
          });
      ++cuts;
      // Its scan, made as its rows are read, is the block's scan; so is
      // that of the block before the cut.
      const TextBlockAhead before = transformTextBlockAhead(
          input, 0, cut, head, options, [](std::span<const std::string_view>) {});
      for (const auto& [asRead, scan] :
           {std::pair(read.scan, scanTextBlock(input, cut, size, options.input)),
            std::pair(before.scan, scanTextBlock(input, 0, cut, options.input))}) {
        ASSERT_EQ(asRead.stateAfter, scan.stateAfter);
        ASSERT_EQ(asRead.lineBreaks, scan.lineBreaks);
        ASSERT_EQ(asRead.lastHashLine, scan.lastHashLine);
      }
      if (!read.readsAlike[static_cast<std::size_t>(blocks[1].stateAtFrom)]) continue;
      ++alike;
      ASSERT_TRUE(read.counts.has_value());
      const std::filesystem::path part = folder.path / "part";
      transformTextBlock(input, blocks[1], head, options, part);
      ASSERT_EQ(ahead.view(), readFileBytes(part));
    }
  }
  EXPECT_GT(alike, cuts * 3 / 4);
}

TEST(TextBlocks, AMessageNamesTheFilesLine) {
  // A tab in a field cannot go to TSV: the block that holds line 7 says so.
  const TemporaryFolder folder;
  std::string text = "u,g,r,i\n";
  for (int line = 2; line <= 9; ++line) {
    text += line == 7 ? "\"a\tb\",15,14,13\n" : "16.1,15.2,14.3,13.4\n";
  }
  const std::filesystem::path input = folder.path / "in.csv";
  writeFileBytes(input, text);
  TextRunOptions options;
  options.output = kTsv;
  RowCounts counts;
  try {
    transformInBlocks(input, folder.path, {30, 60, 90}, static_cast<long long>(text.size()),
                      options, counts);
    FAIL() << "no error";
  } catch (const catalogue::CatalogueError& error) {
    EXPECT_EQ(std::string(error.what()).substr(0, 16), "line 7, column 1");
  }
}

TEST(TextBlocks, AFileThatMayHoldAnotherTableIsNotCut) {
  // A "#" line after the head may open another table; one in the head (as
  // SkyServer's "#Table1") is a comment.
  const TemporaryFolder folder;
  for (const bool later : {true, false}) {
    const std::string text = later ? "u,g,r,i\n16,15,14,13\n#Table2\nx,y\n1,2\n"
                                   : "#Table1\nu,g,r,i\n16,15,14,13\n17,16,15,14\n";
    const std::filesystem::path input = folder.path / "in.csv";
    writeFileBytes(input, text);
    const auto size = static_cast<long long>(text.size());
    const std::vector<TextBlockScan> scans = {scanTextBlock(input, 0, 12, kCsv),
                                              scanTextBlock(input, 12, size, kCsv)};
    const TextHead head = probeTextHead(input, TextRunOptions());
    EXPECT_EQ(composeTextBlocks({0, 12, size}, scans, head.inputBytes).empty(), later);
  }
}

}  // namespace
}  // namespace quelmar::batch
