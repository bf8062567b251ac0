// FITS input and output files for the catalogue tool: opened by their names
// alone (no cfitsio extended file-name syntax), a gzip-compressed input
// expanded into an unnamed temporary file, cfitsio's failures told in its
// own words, and the checks that come before any row is read (a whole
// table, a header cfitsio can read).
#pragma once

#include <fitsio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "batch/io/descriptor.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch::fits {

// Throws CatalogueError: what, then cfitsio's account of status (its messages,
// most specific first, or the status's text).
[[noreturn]] void fail(const std::string& what, int status);
std::string cfitsioReason(int status);

// An open FITS file, closed on every path.
class FitsFile {
 public:
  FitsFile() = default;
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;
  ~FitsFile() {
    int status = 0;
    if (file_ != nullptr) fits_close_file(file_, &status);
  }
  fitsfile*& get() { return file_; }
  // Closes, reporting a failure (compressed output is written at close).
  void close(const std::string& path) {
    int status = 0;
    fitsfile* file = file_;
    file_ = nullptr;
    if (file != nullptr && fits_close_file(file, &status) != 0)
      fail("cannot write " + path, status);
  }

 private:
  fitsfile* file_ = nullptr;
};

using batch::Descriptor;

// The input as cfitsio has it open, and a descriptor of the same bytes for
// reading row groups from every thread.
struct InputFile {
  long long size = 0;  // of the (expanded) file, in bytes
  Descriptor bytes;    // a regular file's; -1 when the input is not one
};

// Checks every header the file holds (as far as the headers say where the
// next one starts) before cfitsio reads one: its cards must be ASCII text,
// as FITS requires (cfitsio overruns its buffers on some other bytes).
// Throws CatalogueError naming the HDU and the card; fd must be seekable.
void requireTextHeaders(int fd, const std::string& path);

// Opens path by its name alone: no extended file-name syntax, so brackets
// or parentheses in a catalogue's name can neither select rows nor make
// cfitsio write a copy somewhere. A gzip-compressed file is expanded first
// (a damaged, truncated or followed stream is an error).
void openInput(FitsFile& file, const std::string& path, InputFile& input);

// Stops at a table whose rows the file does not hold whole (an interrupted
// download): cfitsio would read the missing rows as zeros.
void requireWholeTable(fitsfile* file, long long fileSize, const std::string& path);

// Moves to the first binary table. An HDU whose header cfitsio cannot read
// before it (a wrong NAXIS1, an unknown TFORM) is named with what is wrong.
void moveToFirstBinaryTable(fitsfile* file, const std::string& path);

// Refuses the current HDU when it is a tile-compressed table (fpack -table,
// ZTABLE = T: each column's tiles compressed, as variable-length arrays),
// naming its compression (ZCTYPn: GZIP_2, RICE_1 ...) and funpack, which
// expands it. Throws CatalogueError; does nothing for any other table.
void refuseTileCompressedTable(fitsfile* file, const std::string& path);

}  // namespace quelmar::batch::fits
