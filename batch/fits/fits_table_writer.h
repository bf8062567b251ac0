// A new FITS file of one binary table, for tables that come from another
// format: cfitsio writes the headers (an empty primary HDU, then the table
// with its columns and the result columns, no rows), the rows are then
// appended as bytes in the table's own layout, and the header learns their
// number at the end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::batch::fits {

// A column of the new table, as its keywords say it.
struct NewColumn {
  std::string name;               // TTYPEn
  std::string form;               // TFORMn: "1J", "16A", "3E"
  std::string unit;               // TUNITn, when not empty
  std::string ucd;                // TUCDn, when not empty
  std::string dim;                // TDIMn ("(3,2)"), when not empty
  std::optional<long long> null;  // TNULLn of an integer column
};

class FitsTableWriter {
 public:
  // Creates path (a new file; messages name it shownName) with a binary
  // table named tableName (EXTNAME, when not empty) of the columns, then the
  // result columns named resultNames, the status statusWidth characters
  // wide, as every FITS output holds them. Throws CatalogueError.
  FitsTableWriter(const std::string& path, const std::string& shownName,
                  const std::vector<NewColumn>& columns,
                  const std::vector<std::string>& resultNames, int statusWidth,
                  const std::string& tableName);
  ~FitsTableWriter();
  FitsTableWriter(const FitsTableWriter&) = delete;
  FitsTableWriter& operator=(const FitsTableWriter&) = delete;

  // The bytes of a row (NAXIS1).
  long rowWidth() const { return rowWidth_; }
  // Appends whole rows, big-endian cells in the columns' order (a
  // multiple of rowWidth() bytes). Throws CatalogueError.
  void write(std::string_view rows);
  // Ends the data on a whole FITS block (zeros) and sets NAXIS2. Throws.
  void finish();

 private:
  std::string path_, shown_;
  long rowWidth_ = 0;
  long long rows_ = 0;
  long long dataStart_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace quelmar::batch::fits
