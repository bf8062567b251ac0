// FITS for builds without cfitsio: the whole FITS interface, every call
// refusing with one message, so that quelmar-batch and the Python engine
// link and run text catalogues as they do with it.
#include "batch/fits/fits_table.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch::fits {
namespace {

[[noreturn]] void unsupported() {
  throw catalogue::CatalogueError(
      "this build of quelmar-batch has no FITS support (cfitsio was not found)");
}

}  // namespace

RowCounts runFitsTable(const std::string&, const std::string&, const FitsRunOptions&) {
  unsupported();
}

FitsTableRows fitsTableRows(const std::string&, const FitsRunOptions&) {
  unsupported();
}

RowCounts transformFitsRows(const std::string&, const FitsTableRows&, const std::string&, long,
                            long, const FitsRunOptions&) {
  unsupported();
}

}  // namespace quelmar::batch::fits
