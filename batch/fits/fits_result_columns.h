// The result columns as every FITS output of the tool holds them: the
// eighteen single-precision results with their unit, a three-decimal
// display and their UCD (TUCDn, as TOPCAT reads and writes a column's UCD),
// then the status, a fixed-width string with its UCD.
#pragma once

#include <fitsio.h>

#include <string>
#include <vector>

namespace quelmar::batch::fits {

// Inserts the columns named names (the eighteen results, then the status,
// statusWidth characters wide) into the current binary table of file from
// column firstNew (1-based) on, with their keywords. Throws CatalogueError
// naming shownOutput when cfitsio fails.
void addResultColumns(fitsfile* file, int firstNew, const std::vector<std::string>& names,
                      int statusWidth, const std::string& shownOutput);

}  // namespace quelmar::batch::fits
