// FITS for builds without cfitsio: the whole FITS interface, every call
// refusing with one message, so that quelmar-batch and the Python engine
// link and run text catalogues as they do with it.
#include "batch/fits/fits_table.h"
#include "batch/fits/fits_table_reader.h"
#include "batch/fits/fits_table_writer.h"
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

TableDescription describeFirstBinaryTable(const std::string&) {
  unsupported();
}

FitsTableWriter::FitsTableWriter(const std::string&, const std::string&,
                                 const std::vector<NewColumn>&, const std::vector<std::string>&,
                                 int, const std::string&) {
  unsupported();
}
FitsTableWriter::~FitsTableWriter() = default;
void FitsTableWriter::write(std::string_view) {
  unsupported();
}
void FitsTableWriter::finish() {
  unsupported();
}

}  // namespace quelmar::batch::fits
