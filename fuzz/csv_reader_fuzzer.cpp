// Feeds arbitrary bytes to the catalogue tool's CSV reader as a table with
// the columns u,g,r,i, read in small blocks (now and then on two threads)
// so that records cross block edges, and checks that nothing is lost: every
// record gives exactly one output record (a blank line a blank line, a "#"
// line that opens another table and its header their own lines), and no
// more rows are counted than there are records that are not blank.
// A file that ends inside quotes must be reported, not crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/text/delimited_text.h"
#include "batch/text/text_pipeline.h"
#include "catalogue/catalogue_error.h"
#include "tests/batch/in_memory_text_run.h"

namespace {

struct Records {
  long long all = 0;
  long long notBlank = 0;
};

Records countRecords(std::string_view text) {
  Records count;
  quelmar::batch::RecordSplitter splitter(text, quelmar::batch::kCsv);
  std::string_view record;
  std::vector<std::string_view> fields;
  while (splitter.next(record, fields)) {
    ++count.all;
    count.notBlank += record.empty() ? 0 : 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::batch;
  const std::string input = "u,g,r,i\n" + std::string(reinterpret_cast<const char*>(data), size);
  TextRunOptions options;
  // Small blocks make records cross block edges; some runs use two threads.
  options.threads = size % 4 == 0 ? 2 : 1;
  options.readBlock = 16 + size % 61;
  InMemoryRun run;
  try {
    run = runTextInMemory(input, options);
  } catch (const catalogue::CatalogueError&) {
    return 0;  // a truncated quoted field
  }
  {
    const RowCounts& counts = run.counts;
    const Records in = countRecords(input);
    const Records out = countRecords(run.output);
    if (out.all != in.all || counts.rows > in.notBlank - 1 ||
        counts.completed + counts.rejected() != counts.rows) {
      std::fprintf(stderr, "records in %lld, out %lld, rows counted %lld\n", in.all, out.all,
                   counts.rows);
      std::abort();
    }
  }
  return 0;
}
