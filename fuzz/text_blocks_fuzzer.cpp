// Feeds arbitrary bytes, after the header u,g,r,i, to the cutting of a text
// catalogue into blocks: wherever the cuts fall (the first bytes choose
// them), the blocks' parts joined must be the whole run's output byte for
// byte, with the same counts, for every input the whole run accepts; and
// the blocks read ahead of the quoting before them, whenever they all read
// alike from their true states, the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/text/text_blocks.h"
#include "batch/text/text_pipeline.h"
#include "catalogue/catalogue_error.h"
#include "tests/batch/in_memory_text_run.h"

namespace {

using namespace quelmar;

using namespace quelmar::batch;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string text =
      "u,g,r,i\n" + std::string(reinterpret_cast<const char*>(data) + 3, size - 3);
  TextRunOptions options;
  options.readBlock = 1 + data[0] % 64;
  std::string whole;
  RowCounts expected;
  try {
    InMemoryRun run = runTextInMemory(text, options);
    whole = std::move(run.output);
    expected = run.counts;
  } catch (const catalogue::CatalogueError&) {
    return 0;  // refused whole: nothing to compare
  }
  static const std::string folder = "/tmp/quelmar-text-blocks-fuzz-" + std::to_string(getpid());
  static const bool made = [] { return std::system(("mkdir -p " + folder).c_str()) == 0; }();
  if (!made) std::abort();
  const std::string input = folder + "/in.csv";
  std::ofstream(input, std::ios::binary) << text;
  const auto length = static_cast<long long>(text.size());
  std::vector<long long> cuts = {0};
  for (std::size_t k = 1; k < 3; ++k) {
    const long long cut = 1 + (data[k] * length) / 256;
    if (cut > cuts.back() && cut < length) cuts.push_back(cut);
  }
  cuts.push_back(length);
  std::vector<TextBlockScan> scans;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    scans.push_back(scanTextBlock(input, cuts[k], cuts[k + 1], options.input));
  }
  std::string joined;
  RowCounts counts;
  try {
    const TextHead head = probeTextHead(input, options);
    const std::vector<TextBlock> blocks = composeTextBlocks(cuts, scans, head.inputBytes);
    if (blocks.empty()) return 0;  // may hold another table: not cut
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::string part = folder + "/part";
      counts += transformTextBlock(input, blocks[k], head, options, part);
      joined += readAll(part);
    }
  } catch (const catalogue::CatalogueError& error) {
    std::fprintf(stderr, "blocks refused what the whole run took: %s\n", error.what());
    std::abort();
  }
  if (joined != whole || counts.summary() != expected.summary()) {
    std::fprintf(stderr, "the blocks' parts differ from the whole run\n");
    std::abort();
  }
  // The same blocks read ahead of the quoting before them, on one thread,
  // into memory: each one's scan is the block's scan, and when every block
  // reads alike from its true state, their outputs are the whole run's.
  const TextHead head = probeTextHead(input, options);
  const std::vector<TextBlock> blocks = composeTextBlocks(cuts, scans, head.inputBytes);
  TextRunOptions ahead = options;
  ahead.threads = 0;
  ByteBuffer output;
  ahead.outputInMemory = &output;
  bool alike = true;
  RowCounts aheadCounts;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const TextBlockAhead read = transformTextBlockAhead(
        input, cuts[k], cuts[k + 1], head, ahead, [&](std::span<const std::string_view> pieces) {
          for (const std::string_view piece : pieces) output.append(piece);
        });
    if (read.scan.stateAfter != scans[k].stateAfter ||
        read.scan.lineBreaks != scans[k].lineBreaks ||
        read.scan.lastHashLine != scans[k].lastHashLine) {
      std::fprintf(stderr, "block %zu read ahead scans otherwise\n", k);
      std::abort();
    }
    alike =
        alike && read.counts && read.readsAlike[static_cast<std::size_t>(blocks[k].stateAtFrom)];
    if (read.counts) aheadCounts += *read.counts;
  }
  if (alike && (output.view() != whole || aheadCounts.summary() != expected.summary())) {
    std::fprintf(stderr, "blocks read ahead, all alike, differ from the whole run\n");
    std::abort();
  }
  return 0;
}
