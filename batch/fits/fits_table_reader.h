// A FITS file's first binary table described for another format: each
// column's name, type, size, place in the row and keywords, where the rows
// are, how wide and how many. For a file the tool itself wrote (its
// temporary output), still read with every check of an input.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelmar::batch::fits {

struct ColumnDescription {
  std::string name;                // TTYPEn ("" when absent)
  std::string unit;                // TUNITn
  std::string ucd;                 // TUCDn
  std::string dim;                 // TDIMn as written ("(3,2)"), or ""
  char code = 'E';                 // TFORMn's type: L X B I J K A E D C M
  long repeat = 1;                 // elements (bits for X, characters for A)
  long offset = 0;                 // bytes from the row's start
  long bytes = 0;                  // bytes of a cell
  std::optional<long long> null;   // TNULLn
  double scale = 1.0, zero = 0.0;  // TSCALn, TZEROn
};

struct TableDescription {
  std::string name;  // EXTNAME
  std::vector<ColumnDescription> columns;
  long long rows = 0;
  long rowWidth = 0;        // NAXIS1
  long long dataStart = 0;  // the first row's offset in the file
};

// Describes the first binary table of path. Throws CatalogueError naming
// path for a file cfitsio cannot read, a table whose columns do not add up
// to its rows, or a column of variable length (P, Q).
TableDescription describeFirstBinaryTable(const std::string& path);

}  // namespace quelmar::batch::fits
