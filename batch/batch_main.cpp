// quelmar-batch: Quelmar's exact transformation over whole catalogues.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "catalogue/catalogue_error.h"

int main(int argc, char** argv) {
  using namespace quelmar;
  using namespace quelmar::batch;
  // A file-size limit (ulimit -f) makes a write fail with EFBIG, which the
  // run reports, removing its temporary file, rather than killing it.
  std::signal(SIGXFSZ, SIG_IGN);
  BatchOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const catalogue::CatalogueError& error) {
    std::fprintf(stderr, "quelmar-batch: %s\n", error.what());
    return 2;
  }
  if (options.help) {
    std::fputs(helpText(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("quelmar-batch " QUELMAR_VERSION);
    return 0;
  }
  try {
    checkPictureOutputs(
        options);  // a picture that cannot be written stops the run before it starts
  } catch (const catalogue::CatalogueError& error) {
    std::fprintf(stderr, "quelmar-batch: %s\n", error.what());
    return 2;
  }
  return runAndReport(options, "the process");
}
