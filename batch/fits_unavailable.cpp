// FITS support for builds without cfitsio: every call says so.
#include "batch_error.h"
#include "fits_table.h"

namespace quelmar::batch {
namespace {

[[noreturn]] void unsupported() {
  throw BatchError("this build of quelmar-batch has no FITS support (cfitsio was not found)");
}

}  // namespace

bool fitsSupported() {
  return false;
}

RowCounts runFitsTable(const std::string&, const std::string&, const FitsRunOptions&) {
  unsupported();
}

}  // namespace quelmar::batch
