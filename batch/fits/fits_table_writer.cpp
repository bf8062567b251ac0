/*
 * Writes a FITS file with one binary table in three stages. The constructor lets cfitsio create
 * the headers for zero rows and closes the file, then reopens it with stdio at the first data
 * byte. Each write appends raw rows and counts them. finish must come once, after the last write:
 * it pads the data, closes the stream and has cfitsio put the count into NAXIS2, which says 0
 * until then.
 */
#include "batch/fits/fits_table_writer.h"

#include <fitsio.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "batch/fits/cfitsio_loader.h"
#include "batch/fits/fits_files.h"
#include "batch/fits/fits_result_columns.h"
#include "batch/io/gathered_write.h"
#include "batch/shared/fits_blocks.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch::fits {

FitsTableWriter::FitsTableWriter(const std::string& path, const std::string& shownName,
                                 const std::vector<NewColumn>& columns,
                                 const std::vector<std::string>& resultNames, int statusWidth,
                                 const std::string& tableName)
    : path_(path), shown_(shownName) {
  requireCfitsio();
  FitsFile output;
  int status = 0;
  if (fits_create_diskfile(&output.get(), path.c_str(), &status) != 0) {
    fail("cannot create " + shown_, status);
  }
  // cfitsio takes arrays of mutable char pointers, so the strings are copied. The pointers are
  // taken only when the copies are complete, because a growing vector would move its strings and
  // leave them dangling.
  std::vector<std::string> names, forms, units;
  for (const NewColumn& column : columns) {
    names.push_back(column.name);
    forms.push_back(column.form);
    units.push_back(column.unit);
  }
  std::vector<char*> namePointers, formPointers, unitPointers;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    namePointers.push_back(names[k].data());
    formPointers.push_back(forms[k].data());
    unitPointers.push_back(units[k].data());
  }
  // cfitsio writes the empty primary HDU before the table's.
  fits_create_tbl(output.get(), BINARY_TBL, 0, static_cast<int>(columns.size()),
                  namePointers.data(), formPointers.data(), unitPointers.data(),
                  tableName.empty() ? nullptr : tableName.c_str(), &status);
  char key[FLEN_KEYWORD];
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // FITS numbers columns from 1, so columns[0] gets TNULL1, TDIM1 and TUCD1.
    const int number = static_cast<int>(k) + 1;
    if (columns[k].null) {
      fits_make_keyn("TNULL", number, key, &status);
      fits_write_key_lng(output.get(), key, *columns[k].null, "null value", &status);
    }
    if (!columns[k].dim.empty()) {
      fits_make_keyn("TDIM", number, key, &status);
      fits_write_key_str(output.get(), key, columns[k].dim.c_str(), "dimensions", &status);
    }
    if (!columns[k].ucd.empty()) {
      fits_make_keyn("TUCD", number, key, &status);
      fits_write_key_str(output.get(), key, columns[k].ucd.c_str(), "column UCD", &status);
    }
  }
  if (status != 0) fail("cannot write " + shown_, status);
  // Result columns follow the given ones: after 3 columns the first is number 4.
  addResultColumns(output.get(), static_cast<int>(columns.size()) + 1, resultNames, statusWidth,
                   shown_);
  // Has cfitsio work out the table's structure again from the finished header, before the row
  // width and data start are taken from it.
  fits_set_hdustruc(output.get(), &status);
  fits_read_key(output.get(), TLONG, "NAXIS1", &rowWidth_, nullptr, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(output.get(), &headStart, &dataStart, &dataEnd, &status);
  if (status != 0) fail("cannot write " + shown_, status);
  dataStart_ = dataStart;
  // Closed before stdio opens the same path, so that the headers are in the file and only one side
  // writes at a time.
  output.close(shown_);
  // "r+b" keeps the headers just written; "wb" would empty the file.
  file_ = std::fopen(path.c_str(), "r+b");
  if (file_ == nullptr || std::fseek(file_, static_cast<long>(dataStart_), SEEK_SET) != 0) {
    throw catalogue::FileError("cannot write", shown_, errno);
  }
}

FitsTableWriter::~FitsTableWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void FitsTableWriter::write(std::string_view rows) {
  if (rows.empty()) return;
  if (!writeGathered(file_, std::span(&rows, 1))) {
    throw catalogue::FileError("cannot write", shown_, errno);
  }
  // Counted only after the write succeeded. The division drops a remainder, hence the need for
  // whole rows: 60 bytes at a width of 20 add 3.
  rows_ += static_cast<long long>(rows.size()) / rowWidth_;
}

void FitsTableWriter::finish() {
  // The data unit ends on a whole FITS block; its fill is zeros.
  const long long dataEnd = dataStart_ + rows_ * rowWidth_;
  const long long blockEnd = fitsBlockEnd(dataEnd);
  std::FILE* const file = file_;
  // Cleared first, so that the destructor does not close the stream again if something below
  // throws.
  file_ = nullptr;
  // ftruncate works on the descriptor, beneath stdio's buffer, so buffered rows must go out first.
  // Extending the file supplies the zeros: data from 8640 with 100 rows of 20 bytes ends at 10640,
  // the file at 11520.
  const bool flushed = std::fflush(file) == 0;
  const bool cut = flushed && ftruncate(fileno(file), static_cast<off_t>(blockEnd)) == 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  if (std::fclose(file) != 0 || !cut) throw catalogue::FileError("cannot write", shown_, error);
  FitsFile output;
  int status = 0, type = 0;
  fits_open_diskfile(&output.get(), path_.c_str(), READWRITE, &status);
  // The table is HDU 2, behind the empty primary one.
  fits_movabs_hdu(output.get(), 2, &type, &status);
  // "&" leaves the keyword's existing comment as it is.
  fits_modify_key_lng(output.get(), "NAXIS2", rows_, "&", &status);
  fits_set_hdustruc(output.get(), &status);
  if (status != 0) fail("cannot write " + shown_, status);
  output.close(shown_);
}

}  // namespace quelmar::batch::fits
