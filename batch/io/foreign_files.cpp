#include "batch/io/foreign_files.h"

namespace quelmar::batch {
namespace {

// The compressed formats users meet, by their first bytes, and how to
// expand each.
struct OtherCompression {
  std::string_view magic;
  const char* name;
  const char* expandCommand;  // reads FILE and writes the plain bytes
};
constexpr OtherCompression kOtherCompressions[] = {
    {"BZh", "bzip2", "bzcat"},
    {"\xFD"
     "7zXZ",
     "xz", "xzcat"},
    {"\x28\xB5\x2F\xFD", "zstd", "zstdcat"},
};

constexpr const char* kGiveTheTable = "give the table itself (CSV, TSV, ECSV, VOTable or FITS)";

// Files of other kinds that users hand over as tables, told by their first
// bytes, each with what to do instead.
struct OtherFormat {
  std::string_view magic;
  const char* what;
  const char* instead;
};
constexpr OtherFormat kOtherFormats[] = {
    {"PK\x03\x04", "a ZIP archive (as an Excel .xlsx workbook or an OpenDocument spreadsheet is)",
     "save the table from the spreadsheet as CSV, or unzip the archive"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "an Excel workbook (.xls)", "save it as CSV"},
    {"PAR1", "a Parquet file",
     "write the table as CSV, FITS or VOTable (pandas: pd.read_parquet(FILE).to_csv(...))"},
    {"\x89HDF\r\n\x1A\n", "an HDF5 file",
     "write the table as CSV, FITS or VOTable (astropy: Table.read(FILE, path=...).write(...))"},
    {"ARROW1", "an Arrow (Feather) file",
     "write the table as CSV, FITS or VOTable (pandas: pd.read_feather(FILE).to_csv(...))"},
    {"\x89PNG\r\n\x1A\n", "a PNG image", kGiveTheTable},
    {"\xFF\xD8\xFF", "a JPEG image", kGiveTheTable},
    {"GIF8", "a GIF image", kGiveTheTable},
    {"%PDF-", "a PDF document", kGiveTheTable},
};

// Whether a text starts as a JSON document does: blanks, then an object's
// { and a name's quote (or }), or an array's [ and a value (never a
// column name such as "[Fe/H]").
bool looksLikeJson(std::string_view first) {
  const std::size_t at = first.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || (first[at] != '{' && first[at] != '[')) return false;
  const std::size_t next = first.find_first_not_of(" \t\r\n", at + 1);
  if (next == std::string_view::npos) return false;
  const char c = first[next];
  return first[at] == '{'
             ? c == '"' || c == '}'
             : c == '{' || c == '[' || c == '"' || c == ']' || c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string> otherKindOfFile(std::string_view first, const std::string& shownName) {
  for (const OtherCompression& other : kOtherCompressions) {
    if (first.substr(0, other.magic.size()) != other.magic) continue;
    const std::string file = shownName == "standard input" ? "FILE" : shownName;
    return std::string("it is ") + other.name + "-compressed, which quelmar-batch does not " +
           "expand; expand it first, or read it through " + other.expandCommand + " (" +
           other.expandCommand + " " + file + " | quelmar-batch - ...)";
  }
  for (const OtherFormat& other : kOtherFormats) {
    if (first.substr(0, other.magic.size()) != other.magic) continue;
    return std::string("it is ") + other.what + ", not a table quelmar-batch reads; " +
           other.instead;
  }
  if (looksLikeJson(first)) {
    return std::string(
        "it is a JSON document, not a table quelmar-batch reads; write the table as CSV, FITS "
        "or VOTable (pandas: pd.read_json(FILE).to_csv(...))");
  }
  return std::nullopt;
}

}  // namespace quelmar::batch
