// The catalogue page's engine: quelmar-batch's command line and run, called
// by the page's worker (callMain) with the dropped file under /in and the
// output under /out. Messages go to standard error as quelmar-batch writes
// them; the exit status is quelmar-batch's.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "catalogue/catalogue_error.h"

namespace {

// The run's progress, read by the page's worker while the run goes on.
quelmar::batch::BatchOptions::Progress progress;

}  // namespace

// The rows transformed so far where the run counts them (a FITS table), or
// -1 (a text or VOTable run counts bytes read). A double: JavaScript's number.
extern "C" EMSCRIPTEN_KEEPALIVE double quelmar_rows_so_far() {
  return std::string_view(progress.unit.load()) == "rows"
             ? static_cast<double>(progress.done.load())
             : -1.0;
}

int main(int argc, char** argv) {
  using namespace quelmar;
  using namespace quelmar::batch;
  BatchOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const catalogue::CatalogueError& error) {
    std::fprintf(stderr, "quelmar-batch: %s\n", error.what());
    return 2;
  }
  // The page shows its own progress; there are no signals to watch, and a
  // file is read through the page's slices, never mapped whole.
  options.progress = false;
  options.watchSignals = false;
  options.watched = &progress;
#ifdef QUELMAR_ONE_THREAD
  options.onCallingThread = true;
#endif
  return runAndReport(options, "the page");
}
