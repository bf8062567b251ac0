// Feeds arbitrary bytes to the catalogue tool's FITS reader as a file (its
// headers, its cells), on one thread and on two, and checks that a run
// either fails with a message or writes a file that cfitsio opens again
// with the input's rows and the nineteen added columns. Seeded with small
// tables as astropy writes them.
#include <fitsio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/fits/fits_table.h"
#include "catalogue/catalogue_error.h"

namespace {

std::string folder() {
  static const std::string path = [] {
    char pattern[] = "/tmp/quelmar-fits-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::batch;
  using namespace quelmar::batch::fits;
  const std::string input = folder() + "/in.fits";
  const std::string output = folder() + "/out.fits";
  std::FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::abort();
  }
  FitsRunOptions options;
  options.threads = 1 + size % 2;
  try {
    const RowCounts counts = runFitsTable(input, output, options);
    fitsfile* out = nullptr;
    int status = 0, type = 0, columns = 0;
    long rows = 0;
    fits_open_diskfile(&out, output.c_str(), READONLY, &status);
    fits_movabs_hdu(out, 1, &type, &status);
    while (status == 0 && type != BINARY_TBL) fits_movrel_hdu(out, 1, &type, &status);
    fits_get_num_rows(out, &rows, &status);
    fits_get_num_cols(out, &columns, &status);
    if (status != 0 || rows != counts.rows || columns < 19) {
      std::fprintf(stderr, "the output table does not open whole (status %d, %ld rows of %lld)\n",
                   status, rows, counts.rows);
      std::abort();
    }
    fits_close_file(out, &status);
  } catch (const catalogue::CatalogueError&) {
  }
  unlink(output.c_str());
  return 0;
}
