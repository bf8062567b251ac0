// A binary table's layout as the catalogue tool reads it: its columns as
// the column rules see them (a vector column's elements as NAME[0] ...),
// and where each role's cells lie in a row and how they are stored, for
// the decoding of row groups on every thread.
#pragma once

#include <fitsio.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "batch/fits/fits_cells.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch::fits {

// A column a role reads: its number (1-based) and, in a vector column, the
// element (1-based; 0 for a scalar column).
struct CellSource {
  int column = 0;
  long element = 0;
  long repeat = 1;
};

// The names the column rules see: a scalar column by its name, a numeric
// vector column as NAME[0], NAME[1] ... (SDSS's PSFMAG holds u g r i z).
struct TableColumns {
  std::vector<std::string> names;   // the table's own column names
  std::vector<std::string> seen;    // as the column rules see them
  std::vector<CellSource> sources;  // for each of seen
};

// The table's columns, from its TTYPEn and TFORMn. A numeric vector
// column is seen as its elements "NAME[0]" ... "NAME[4]" (SDSS's u g r i z),
// and any other element that overrides names as "NAME[k]".
TableColumns tableColumns(fitsfile* file, const catalogue::ColumnOverrides& overrides);

// Where each role's cells are in a row, for each one that is a plain
// column (integers or IEEE values, scaled or not) that readCell reads;
// std::nullopt for a role that is not, and for every role when the columns
// do not add up to the row.
using RoleLayouts = std::array<std::optional<CellLayout>, catalogue::kRoleCount>;

// Given: the sources of the roles columns chose, and the row's width in
// bytes (NAXIS1). Returns the layouts; none at all when the columns do not
// add up to the row.
RoleLayouts cellLayouts(fitsfile* file,
                        const std::array<CellSource, catalogue::kRoleCount>& sources,
                        const catalogue::ColumnChoice& columns, long rowBytes);

// The layouts when every chosen role's cells have one: the row groups can
// then be decoded on every thread; std::nullopt otherwise.
std::optional<std::array<CellLayout, catalogue::kRoleCount>> plainCellLayouts(
    const RoleLayouts& layouts, const catalogue::ColumnChoice& columns);

}  // namespace quelmar::batch::fits
