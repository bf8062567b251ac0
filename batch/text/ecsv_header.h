// ECSV's header, the YAML of its "# " comment lines, as far as the tool
// reads and writes it: the units its datatype list gives the columns, and
// the header written back with the added columns described. Only the
// datatype list is read (flow and block style entries); the rest of the
// YAML is carried as it stands.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/output_columns.h"

namespace quelmar::batch {

// The lines of an ECSV header (comments: its "# " lines as they stand),
// without their ends (LF, CR LF or CR).
std::vector<std::string_view> headerLines(std::string_view comments);

// The ECSV header comments with the added columns described after the
// last entry of its datatype list (names: their names in order): the
// results as float32 in mag, the status as a string; each line ended by
// terminator.
std::string ecsvHeaderWithResults(
    std::string_view comments, const std::array<std::string, catalogue::kAddedColumnCount>& names,
    std::string_view terminator);

// A YAML scalar as ECSV writes it: blanks around it and quotes removed.
std::string_view yamlScalar(std::string_view text);

// The unit of each column that an ECSV header's datatype list gives one,
// by the column's name: its entries in flow style ("# - {name: e_umag,
// unit: mmag, datatype: float32}") or in block style ("# - name: e_umag"
// with "#   unit: mmag" under it).
std::map<std::string, std::string, std::less<>> ecsvColumnUnits(std::string_view comments);

}  // namespace quelmar::batch
