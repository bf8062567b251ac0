/*
 * Appends result columns to the first binary table of a FITS file, in one run or split between
 * tasks. Both ways begin with the same plan, which checks the input and settles columns, units and
 * row widths before anything is written. For a split run, fitsTableRows hands out that plan as
 * plain values, transformFitsRows turns ranges of rows into part files without headers, and
 * runFitsTable is given the parts in row order and copies them in behind the header. Rows go
 * straight to computed file offsets when the cells, the input and the output allow it, and through
 * cfitsio otherwise.
 */
#include "batch/fits/fits_table.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "batch/fits/fits_cfitsio_rows.h"
#include "batch/fits/fits_files.h"
#include "batch/fits/fits_layout.h"
#include "batch/fits/fits_result_columns.h"
#include "batch/fits/fits_row_groups.h"
#include "batch/fits/fits_rows.h"
#include "batch/io/full_read.h"
#include "batch/io/gathered_write.h"
#include "batch/shared/fits_blocks.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/magnitude_units.h"
#include "catalogue/output_columns.h"

// The run: the input opened and checked, the columns chosen, the output's
// header written with the new columns, the rows on one of the two paths,
// then the checksums renewed and the later HDUs copied.
namespace quelmar::batch::fits {
namespace {

// Whether path names a regular file or nothing yet: a file that row groups
// can be written into at their places.
bool isRegularOrNew(const std::string& path) {
  struct stat info {};
  // A failed stat counts as a new file only for ENOENT; another error, such as a directory that
  // may not be searched, gives false, as a pipe or device does.
  return stat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

// What the run knows of the input table before it writes anything.
struct TablePlan {
  // FitsFile cannot be copied, so the caller owns the plan and planTable fills it. runFitsTable
  // goes on using this handle for headers and inputFile's descriptor for row bytes.
  FitsFile input;
  InputFile inputFile;
  TableColumns table;
  // Indexes into table.seen, negative for a role without a column. They are not cfitsio's column
  // numbers; those are in sources.
  catalogue::ColumnChoice columns{};
  std::array<CellSource, catalogue::kRoleCount> sources{};
  RoleLayouts layouts;
  // Each role's column's units per magnitude (TUNITn: 1 for mag, 1000 for mmag).
  std::array<double, catalogue::kRoleCount> unitsPerMag{};
  // The cells as plain numbers, read in place by every thread; none when
  // only cfitsio reads them.
  std::optional<std::array<CellLayout, catalogue::kRoleCount>> plainCells;
  int tableHdu = 0, hduCount = 0;
  long rows = 0, inWidth = 0, outWidth = 0;
  // Byte offset of the table's first row, as cfitsio reports it.
  long long inputStart = 0;
};

// Opens and checks the input, chooses its columns and lays out its cells.
void planTable(const std::string& inputPath, const FitsRunOptions& options, TablePlan& plan) {
  FitsFile& input = plan.input;
  openInput(input, inputPath, plan.inputFile);
  // The two checks that follow look at the current HDU, so the move comes first; the size they
  // compare with was set by openInput.
  moveToFirstBinaryTable(input.get(), inputPath);
  refuseTileCompressedTable(input.get(), inputPath);
  requireWholeTable(input.get(), plan.inputFile.size, inputPath);
  plan.table = tableColumns(input.get(), options.overrides);
  const TableColumns& table = plan.table;
  plan.columns = catalogue::detectColumns(table.seen, options.overrides, options.optionStyle);
  const catalogue::ColumnChoice& choice = plan.columns;
  int status = 0;
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (choice[role] < 0) continue;
    // A vector column has several entries in seen but one number in the file. If column 3 has five
    // elements, the entry NAME[2] maps back to column 3, element 3.
    plan.sources[role] = table.sources[static_cast<std::size_t>(choice[role])];
    int type = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(input.get(), plan.sources[role].column, &type, &repeat, &width, &status);
    // cfitsio gives variable-length columns a negative type, and type is still 0 if the query
    // failed. A vector column is accepted by element only: element 0 with a repeat of 5 is
    // refused, element 2 of the same column is not.
    if (type == TSTRING || type == TLOGICAL || type == TBIT || type <= 0 ||
        (plan.sources[role].element == 0 && repeat != 1)) {
      throw catalogue::CatalogueError(
          inputPath + ": " +
          catalogue::notNumericScalar(
              "column " + table.seen[static_cast<std::size_t>(choice[role])], role));
    }
  }
  long heap = 0;
  fits_get_hdu_num(input.get(), &plan.tableHdu);
  fits_get_num_hdus(input.get(), &plan.hduCount, &status);
  fits_get_num_rows(input.get(), &plan.rows, &status);
  fits_read_key(input.get(), TLONG, "NAXIS1", &plan.inWidth, nullptr, &status);
  // PCOUNT counts the bytes that follow the rows, where variable-length cells are kept. The
  // output's data is sized as rows times row width, which leaves no place for them, so a nonzero
  // count ends the run.
  fits_read_key(input.get(), TLONG, "PCOUNT", &heap, nullptr, &status);
  if (status != 0) fail("cannot read " + inputPath, status);
  if (options.rowsTotal != nullptr) *options.rowsTotal = plan.rows;
  if (heap != 0) {
    throw catalogue::CatalogueError(inputPath +
                                    ": tables with variable-length columns are not supported");
  }
  plan.layouts = cellLayouts(input.get(), plan.sources, plan.columns, plan.inWidth);
  plan.unitsPerMag.fill(1.0);
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (choice[role] < 0) continue;
    char key[FLEN_KEYWORD];
    char unit[FLEN_VALUE] = {};
    // A column without TUNITn is not an error here: the failed read stays in this separate status,
    // and unitsPerMagnitude is given an empty unit to judge.
    int unitStatus = 0;
    fits_make_keyn("TUNIT", plan.sources[role].column, key, &unitStatus);
    if (fits_read_key(input.get(), TSTRING, key, unit, nullptr, &unitStatus) != 0) unit[0] = '\0';
    const std::optional<double> perMag = catalogue::unitsPerMagnitude(unit);
    if (!perMag) {
      throw catalogue::CatalogueError(
          inputPath + ": " +
          catalogue::notInMagnitudes("column " + table.seen[static_cast<std::size_t>(choice[role])],
                                     role, unit));
    }
    plan.unitsPerMag[role] = *perMag;
    // The factor is kept in the layout as well as in unitsPerMag, which the cfitsio path is given.
    // This has to precede plainCellLayouts below, whose result holds its own CellLayout values.
    if (plan.layouts[role]) plan.layouts[role]->unitsPerMag = *perMag;
  }
  if (options.rowGroupsInPlace && plan.inputFile.bytes.get() >= 0) {
    plan.plainCells = plainCellLayouts(plan.layouts, plan.columns);
  }
  // Must agree with what writeRows puts out and with the columns addResultColumns declares: four
  // bytes for each single, then the status. With eighteen results, a 100-byte input row becomes
  // 100 + 72 + 16 = 188 bytes.
  plan.outWidth = plan.inWidth + static_cast<long>(kResultFieldCount) * 4 + kStatusWidth;
  LONGLONG headStart = 0, inputEnd = 0;
  fits_get_hduaddrll(input.get(), &headStart, &plan.inputStart, &inputEnd, &status);
  if (status != 0) fail("cannot read " + inputPath, status);
}

// Copies the parts, in order, into fd from offset at on; they must hold
// exactly bytes bytes in all.
void copyParts(const std::vector<std::string>& parts, int fd, long long at, long long bytes,
               const std::string& shownOutput) {
  long long copied = 0;
  for (const std::string& part : parts) {
    // Each part is given the room still left, and a negative return is taken as not fitting. For
    // 1880 bytes in all, a first part of 1128 leaves the second 752 bytes, starting at at + 1128.
    const long long partBytes = copyFileInto(part, fd, at + copied, bytes - copied, shownOutput);
    if (partBytes < 0) throw catalogue::CatalogueError(part + ": more rows than the table holds");
    copied += partBytes;
  }
  // Too few bytes would leave a gap at the end of the table that reads as rows, so the total must
  // match exactly.
  if (copied != bytes)
    throw catalogue::CatalogueError("the row parts of " + shownOutput + " are short");
}

}  // namespace

// Makes the full plan, keeps its values and closes the input on return. Without plain cells
// inRanges is false, and transformFitsRows then refuses the table.
FitsTableRows fitsTableRows(const std::string& inputPath, const FitsRunOptions& options) {
  TablePlan plan;
  planTable(inputPath, options, plan);
  FitsTableRows table;
  table.rows = plan.rows;
  table.inRanges = plan.plainCells.has_value();
  table.inputStart = plan.inputStart;
  table.inWidth = plan.inWidth;
  table.outWidth = plan.outWidth;
  if (plan.plainCells) table.cells = *plan.plainCells;
  table.columns = plan.columns;
  struct stat info {};
  // Size and modification time identify the file that was planned. The time is one count of
  // nanoseconds, 5 s and 7 ns giving 5000000007, and transformFitsRows must build it the same way
  // to compare.
  if (fstat(plan.inputFile.bytes.get(), &info) == 0) {
    table.fileSize = static_cast<long long>(info.st_size);
    table.fileChanged =
        static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  }
  return table;
}

// Makes output rows firstRow up to, but not including, firstRow + rowCount, and writes them from
// offset 0 of partPath with no header, so that parts laid end to end in row order form the table's
// data.
RowCounts transformFitsRows(const std::string& inputPath, const FitsTableRows& table,
                            const std::string& partPath, long firstRow, long rowCount,
                            const FitsRunOptions& options) {
  if (!table.inRanges) {
    throw catalogue::CatalogueError(inputPath +
                                    ": its cells are read by cfitsio alone: transform it whole");
  }
  // Comparing with the rows left avoids a sum that could overflow, and firstRow is checked first
  // so the difference is not negative. In a table of 100 rows, 20 rows from 90 are refused since
  // 10 are left; 0 rows from 100 pass and make an empty part.
  if (firstRow < 0 || rowCount < 0 || firstRow > table.rows || rowCount > table.rows - firstRow) {
    throw catalogue::CatalogueError(inputPath + ": no rows " + std::to_string(firstRow) + " to " +
                                    std::to_string(firstRow + rowCount) + " in a table of " +
                                    std::to_string(table.rows));
  }
  Descriptor input(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (input.get() < 0 || fstat(input.get(), &info) != 0) {
    throw catalogue::FileError("cannot read", inputPath, errno);
  }
  const long long changed =
      static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  // The offsets and layouts in table hold only for the file that was planned. The comparison uses
  // the descriptor the rows are then read from, and comes before the part file is created or
  // emptied.
  if (static_cast<long long>(info.st_size) != table.fileSize || changed != table.fileChanged) {
    throw catalogue::CatalogueError(inputPath +
                                    ": the file changed while its rows were transformed");
  }
  Descriptor part(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (part.get() < 0) throw catalogue::FileError("cannot write", partPath, errno);
  // The input offset skips the earlier rows: with data at 5760 and 100-byte rows, row 200 starts
  // at 25760. The cast comes before the product so that it is computed as long long.
  const RowBytes bytes{input.get(),
                       table.inputStart + static_cast<long long>(firstRow) * table.inWidth,
                       table.inWidth,
                       part.get(),
                       0,
                       table.outWidth,
                       rowCount};
  const RowCounts counts =
      transformRowGroups(bytes, table.cells, table.columns, options, inputPath, partPath);
  part.close(partPath);
  return counts;
}

RowCounts runFitsTable(const std::string& inputPath, const std::string& outputPath,
                       const FitsRunOptions& options) {
  // Messages name the file the user named, not the temporary one written.
  const std::string& shownOutput = options.outputName.empty() ? outputPath : options.outputName;
  TablePlan plan;
  planTable(inputPath, options, plan);
  FitsFile& input = plan.input;
  const TableColumns& table = plan.table;
  const catalogue::ColumnChoice& columns = plan.columns;
  const int tableHdu = plan.tableHdu, hduCount = plan.hduCount;
  const long rows = plan.rows, inWidth = plan.inWidth;
  int status = 0;
  // Asked before the output is created. When this is empty the rows go through cfitsio, a path
  // that takes no ready-made parts, hence the refusal below.
  const std::optional<std::array<CellLayout, catalogue::kRoleCount>> plainCells =
      isRegularOrNew(outputPath) ? plan.plainCells : std::nullopt;
  if (!options.rowParts.empty() && !plainCells) {
    throw catalogue::CatalogueError(inputPath +
                                    ": its cells are read by cfitsio alone: transform it whole");
  }

  // The output: the HDUs before the table, the table's header with the new
  // columns added, its rows (each input row's bytes as they were, then the
  // results), and the HDUs after it.
  FitsFile output;
  if (fits_create_diskfile(&output.get(), outputPath.c_str(), &status) != 0) {
    fail("cannot create " + shownOutput, status);
  }
  // Copies into the output after moving the input to the HDU, since cfitsio copies the current
  // one. Failures gather in the shared status, which is tested after the calls.
  const auto copyHdu = [&](int hdu) {
    int type = 0;
    fits_movabs_hdu(input.get(), hdu, &type, &status);
    fits_copy_hdu(input.get(), output.get(), 0, &status);
  };
  for (int hdu = 1; hdu < tableHdu; ++hdu) copyHdu(hdu);
  int type = 0;
  fits_movabs_hdu(input.get(), tableHdu, &type, &status);
  fits_copy_header(input.get(), output.get(), &status);
  // Only the header was copied, so the row count is set to 0 to match; inserting columns then has
  // no rows to widen. fits_set_hdustruc makes cfitsio take up the changed keyword.
  fits_modify_key_lng(output.get(), "NAXIS2", 0, "&", &status);
  fits_set_hdustruc(output.get(), &status);
  if (status != 0) fail("cannot write " + shownOutput, status);
  // Counts the table's own columns, not seen, where a vector column stands several times. With 5
  // columns the first new one is number 6.
  const int firstNew = static_cast<int>(table.names.size()) + 1;
  const auto added = catalogue::addedColumnNames(table.names, catalogue::NameMatch::IgnoringCase);
  addResultColumns(output.get(), firstNew, std::vector<std::string>(added.begin(), added.end()),
                   kStatusWidth, shownOutput);

  const long outWidth = plan.outWidth;
  RowCounts counts;
  if (plainCells) {
    // The header is written whole with no rows; the rows then go straight
    // into the file at their places, and the header learns their number.
    LONGLONG headStart = 0, inputStart = 0, inputEnd = 0, outputStart = 0, outputEnd = 0;
    fits_get_hduaddrll(input.get(), &headStart, &inputStart, &inputEnd, &status);
    // Asked after the columns were added, because their keywords can lengthen the header by whole
    // blocks and move the start of the data.
    fits_get_hduaddrll(output.get(), &headStart, &outputStart, &outputEnd, &status);
    if (status != 0) fail("cannot write " + shownOutput, status);
    // cfitsio must have written its buffers and let go of the file before rows are written into it
    // through another descriptor.
    output.close(shownOutput);
    Descriptor rowsOut(::open(outputPath.c_str(), O_WRONLY | O_CLOEXEC));
    if (rowsOut.get() < 0) throw catalogue::FileError("cannot write", shownOutput, errno);
    if (options.rowParts.empty()) {
      const RowBytes bytes{plan.inputFile.bytes.get(),
                           inputStart,
                           inWidth,
                           rowsOut.get(),
                           outputStart,
                           outWidth,
                           rows};
      counts = transformRowGroups(bytes, *plainCells, columns, options, inputPath, shownOutput);
    } else {
      // The rows were counted when the parts were made, by transformFitsRows, so counts stays as
      // it was initialised.
      copyParts(options.rowParts, rowsOut.get(), outputStart,
                static_cast<long long>(rows) * outWidth, shownOutput);
    }
    // The data unit ends on a whole FITS block; its fill is zeros.
    const long long dataEnd = outputStart + static_cast<long long>(rows) * outWidth;
    const long long blockEnd = fitsBlockEnd(dataEnd);
    // ftruncate lengthens the file with zeros. Data from 8640 with 10 rows of 188 bytes ends at
    // 10520, and the file is extended to 11520, the next multiple of 2880.
    if (ftruncate(rowsOut.get(), static_cast<off_t>(blockEnd)) != 0) {
      throw catalogue::FileError("cannot write", shownOutput, errno);
    }
    rowsOut.close(shownOutput);
    fits_open_diskfile(&output.get(), outputPath.c_str(), READWRITE, &status);
    fits_movabs_hdu(output.get(), tableHdu, &type, &status);
    fits_modify_key_lng(output.get(), "NAXIS2", rows, "&", &status);
    // cfitsio must learn the table's new length before the later HDUs are appended, or it would
    // place them where the empty table ended.
    fits_set_hdustruc(output.get(), &status);
    if (status != 0) fail("cannot write " + shownOutput, status);
  } else {
    counts = transformThroughCfitsio(input.get(), output.get(), plan.sources, plan.layouts,
                                     plan.unitsPerMag, columns, rows, inWidth, outWidth, options,
                                     inputPath, shownOutput);
  }
  // The table's data changed: checksums copied with its header would be
  // stale, so they are computed anew where the input had them.
  char card[FLEN_CARD];
  // A missing keyword is normal here, so these reads have their own statuses and leave the run's
  // status alone.
  int checksumStatus = 0, datasumStatus = 0;
  const bool hadChecksum = fits_read_card(input.get(), "CHECKSUM", card, &checksumStatus) == 0;
  const bool hadDatasum = fits_read_card(input.get(), "DATASUM", card, &datasumStatus) == 0;
  // Works on the output's current HDU, so it has to run after the rows are in and before copyHdu
  // moves on to later HDUs. It writes both keywords even if the input had one of them.
  if (hadChecksum || hadDatasum) fits_write_chksum(output.get(), &status);
  if (status != 0) fail("cannot write " + shownOutput, status);
  for (int hdu = tableHdu + 1; hdu <= hduCount; ++hdu) copyHdu(hdu);
  if (status != 0) fail("cannot copy the other HDUs of " + inputPath, status);
  // Closed here and not left to the destructor, which ignores a failure of the last writes.
  output.close(shownOutput);
  return counts;
}

}  // namespace quelmar::batch::fits
