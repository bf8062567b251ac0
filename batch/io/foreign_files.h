// The files users hand over as tables that are none, told by their first
// bytes: other compressions (bzip2, xz, zstd) with the command that expands
// each, and other kinds of file (ZIP and Excel workbooks, Parquet, HDF5,
// Arrow, JSON, PNG, JPEG, GIF, PDF), each with what to give instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelmar::batch {

// Why the file whose first bytes are `first` (8 or more, or the whole of a
// shorter file) is not a table the tool reads, as the rest of a message
// "cannot read NAME: ..." ("it is an HDF5 file, not a table ...; write the
// table as ..."); shownName ("standard input" or a path) names the file in
// the command suggested. nullopt when the bytes may start a table.
std::optional<std::string> otherKindOfFile(std::string_view first, const std::string& shownName);

}  // namespace quelmar::batch
