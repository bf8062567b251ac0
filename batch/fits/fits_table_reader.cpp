/*
 * Turns the header of a FITS file's first binary table into a TableDescription, without reading a
 * cell. The file is opened and checked first, then cfitsio gives the row count, row width and data
 * address, and a loop over the columns collects their keywords. Cell offsets are not stored in the
 * header, so they are summed column by column and the total is checked against NAXIS1.
 */
#include "batch/fits/fits_table_reader.h"

#include <fitsio.h>

#include "batch/fits/cfitsio_loader.h"
#include "batch/fits/fits_files.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch::fits {
namespace {

// A string keyword, "" when absent.
std::string keyword(fitsfile* file, const char* root, int column) {
  char key[FLEN_KEYWORD];
  char value[FLEN_VALUE] = {};
  int status = 0;
  fits_make_keyn(root, column, key, &status);
  if (fits_read_key(file, TSTRING, key, value, nullptr, &status) != 0) return {};
  return value;
}

// Maps cfitsio's type code back to its TFORM letter. Variable-length columns come as negative
// codes, match no entry and yield '\0', which the caller turns into an error.
char codeOf(int datacode) {
  constexpr std::pair<int, char> kCodes[] = {{TLOGICAL, 'L'}, {TBIT, 'X'},       {TBYTE, 'B'},
                                             {TSHORT, 'I'},   {TLONG, 'J'},      {TLONGLONG, 'K'},
                                             {TSTRING, 'A'},  {TFLOAT, 'E'},     {TDOUBLE, 'D'},
                                             {TCOMPLEX, 'C'}, {TDBLCOMPLEX, 'M'}};
  for (const auto& [code, letter] : kCodes) {
    if (code == datacode) return letter;
  }
  return '\0';
}

}  // namespace

TableDescription describeFirstBinaryTable(const std::string& path) {
  requireCfitsio();
  FitsFile file;
  InputFile bytes;
  openInput(file, path, bytes);
  moveToFirstBinaryTable(file.get(), path);
  requireWholeTable(file.get(), bytes.size, path);
  TableDescription table;
  // cfitsio calls do nothing once status is positive, so the one check after this run of calls
  // catches the first failure.
  int status = 0, columns = 0;
  long rows = 0;
  fits_get_num_rows(file.get(), &rows, &status);
  fits_get_num_cols(file.get(), &columns, &status);
  fits_read_key(file.get(), TLONG, "NAXIS1", &table.rowWidth, nullptr, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(file.get(), &headStart, &dataStart, &dataEnd, &status);
  if (status != 0) fail("cannot read " + path, status);
  table.rows = rows;
  table.dataStart = dataStart;
  char name[FLEN_VALUE] = {};
  // A status of its own, since a missing EXTNAME is no error and must not stop later calls.
  int nameStatus = 0;
  if (fits_read_key(file.get(), TSTRING, "EXTNAME", name, nullptr, &nameStatus) == 0) {
    table.name = name;
  }
  long offset = 0;
  for (int k = 1; k <= columns; ++k) {
    ColumnDescription column;
    column.name = keyword(file.get(), "TTYPE", k);
    column.unit = keyword(file.get(), "TUNIT", k);
    column.ucd = keyword(file.get(), "TUCD", k);
    column.dim = keyword(file.get(), "TDIM", k);
    const std::string form = keyword(file.get(), "TFORM", k);
    int datacode = 0;
    long width = 0;
    fits_binary_tform(const_cast<char*>(form.c_str()), &datacode, &column.repeat, &width, &status);
    if (status != 0) fail("cannot read " + path, status);
    column.code = codeOf(datacode);
    if (column.code == '\0') {
      throw catalogue::CatalogueError(path + ": column " + column.name + " (TFORM " + form +
                                      ") is not one VOTable holds");
    }
    // Bits are packed, so 12X takes (12 + 7) / 8 = 2 bytes. For 16A cfitsio gives both repeat and
    // width as 16, and their product would be wrong; 3E takes 3 * 4 = 12.
    column.bytes = column.code == 'X'   ? (column.repeat + 7) / 8
                   : column.code == 'A' ? column.repeat
                                        : column.repeat * width;
    column.offset = offset;
    offset += column.bytes;
    char key[FLEN_KEYWORD];
    int keyStatus = 0;
    long long null = 0;
    fits_make_keyn("TNULL", k, key, &keyStatus);
    if (fits_read_key(file.get(), TLONGLONG, key, &null, nullptr, &keyStatus) == 0) {
      column.null = null;
    }
    for (const auto& [root, value] : {std::pair{"TSCAL", &column.scale}, {"TZERO", &column.zero}}) {
      // Reset for each keyword: the failure left by an absent TNULL or TSCAL would make the next
      // read fail too.
      keyStatus = 0;
      fits_make_keyn(root, k, key, &keyStatus);
      if (fits_read_key(file.get(), TDOUBLE, key, value, nullptr, &keyStatus) != 0) {
        *value = root[1] == 'S' ? 1.0 : 0.0;
      }
    }
    table.columns.push_back(column);
  }
  // A mismatch means that some offset above is wrong, and cells would be read from the wrong
  // bytes.
  if (offset != table.rowWidth) {
    throw catalogue::CatalogueError(path + ": the columns take " + std::to_string(offset) +
                                    " bytes of a row of " + std::to_string(table.rowWidth));
  }
  return table;
}

}  // namespace quelmar::batch::fits
