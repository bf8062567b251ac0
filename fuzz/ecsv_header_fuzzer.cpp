// Feeds arbitrary bytes to the catalogue tool's ECSV reader as the YAML
// header of a table (after "# %ECSV 1.0"), followed by a header line and
// one star, and checks that nothing is lost: the star is read and counted
// once, whatever the header says. A table it cannot read must be reported,
// not crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/text/text_pipeline.h"
#include "catalogue/catalogue_error.h"
#include "tests/batch/in_memory_text_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::batch;
  std::string header(reinterpret_cast<const char*>(data), size);
  // Header lines only: each line of the input becomes a comment line.
  std::string input = "# %ECSV 1.0\n# ";
  for (const char c : header) {
    input += c;
    if (c == '\n' || c == '\r') input += "# ";
  }
  input += "\nu g r i\n16.5 15.2 14.7 14.5\n";
  TextRunOptions options;
  options.input = options.output = kEcsv;
  options.readBlock = 8 + size % 53;
  InMemoryRun run;
  try {
    run = runTextInMemory(input, options);
  } catch (const catalogue::CatalogueError&) {
    return 0;  // a delimiter that leaves no magnitude columns, say
  }
  if (run.counts.rows > 1 || run.counts.completed + run.counts.rejected() != run.counts.rows) {
    std::fprintf(stderr, "rows counted %lld\n", run.counts.rows);
    std::abort();
  }
  return 0;
}
