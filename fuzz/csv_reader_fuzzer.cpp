// Feeds arbitrary bytes to the catalogue tool's CSV reader as a table with
// the columns u,g,r,i, read in small blocks (now and then on two threads)
// so that records cross block edges, and checks that nothing is lost: every record after
// the header gives exactly one output record, and the rows counted match.
// A file that ends inside quotes must be reported, not crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_error.h"
#include "batch/delimited_text.h"
#include "batch/text_pipeline.h"
#include "tests/in_memory_text_run.h"

namespace {

long long countRecords(std::string_view text) {
  long long count = 0;
  quelmar::batch::RecordSplitter splitter(text, quelmar::batch::kCsv);
  std::string_view record;
  std::vector<std::string_view> fields;
  while (splitter.next(record, fields)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar::batch;
  const std::string input = "u,g,r,i\n" + std::string(reinterpret_cast<const char*>(data), size);
  TextRunOptions options;
  // Small blocks make records cross block edges; some runs use two threads.
  options.threads = size % 4 == 0 ? 2 : 1;
  options.readBlock = 16 + size % 61;
  InMemoryRun run;
  try {
    run = runTextInMemory(input, options);
  } catch (const BatchError&) {
    return 0;  // a truncated quoted field
  }
  {
    const RowCounts& counts = run.counts;
    const long long rowsIn = countRecords(input) - 1;
    const long long rowsOut = countRecords(run.output) - 1;
    if (counts.rows != rowsIn || rowsOut != rowsIn ||
        counts.completed + counts.rejected() != counts.rows) {
      std::fprintf(stderr, "rows in %lld, counted %lld, out %lld\n", rowsIn, counts.rows, rowsOut);
      std::abort();
    }
  }
  return 0;
}
