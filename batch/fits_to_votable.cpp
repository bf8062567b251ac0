/*
 * Carries a finished FITS table over into BINARY2 rows, a block of rows at a time. fitsAsVoTable
 * reads the column descriptions, and fieldOf settles for each input column both the FIELD in the
 * table's head and a Crossing, the recipe for its cells. The row loop then gives each cell with
 * its Crossing to appendCell, which appends the converted bytes and reports a null for the row's
 * mask. The result columns at the end of a row need no recipe: the numbers are copied in one run,
 * and the status text gets its length in front.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "batch/fits/fits_table_reader.h"
#include "batch/format_crossing.h"
#include "batch/io/big_endian.h"
#include "batch/io/full_read.h"
#include "batch/votable/binary2_table.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/output_columns.h"
#include "form/quantities.h"
#include "transform/bit_pattern.h"

// A FITS binary table (the FITS run's output) as a VOTable's BINARY2 table:
// each column a FIELD of the datatype its TFORMn, TSCALn and TZEROn give,
// each row's cells as big-endian elements after a null mask.
namespace quelmar::batch {
namespace {

// How a column's cells become a FIELD's.
enum class Way {
  Copied,   // the bytes as they are (L X B I J K A E D C M unscaled)
  Boolean,  // L: 'T', 'F', and 0 as '?' (null)
  Offset,   // an unsigned integer (B, I, J with TZERO 2^(n-1) or -128): one type wider
  Scaled,   // any other TSCALn, TZEROn: double
};

// Set once per column by fieldOf, then read for every row. The bytes it leads to must match the
// FIELD's datatype and arraysize, or a reader would find the following cells shifted.
struct Crossing {
  Way way = Way::Copied;
  std::size_t inBytes = 1;   // of an element in the FITS row
  std::size_t outBytes = 1;  // of an element in the BINARY2 row
  long elements = 1;
  bool scalar = true;
};

std::size_t fitsElementBytes(char code) {
  switch (code) {
    case 'I':
      return 2;
    case 'J':
    case 'E':
      return 4;
    case 'K':
    case 'D':
    case 'C':
      return 8;
    case 'M':
      return 16;
    default:
      return 1;
  }
}

[[noreturn]] void cannotCross(const fits::ColumnDescription& column, const std::string& why) {
  throw catalogue::CatalogueError("column " + column.name + ": " + why + "; write FITS (.fits)");
}

// TDIMn ("(3,2)") as an arraysize ("3x2") when it accounts for the elements.
std::string arraysizeOf(const fits::ColumnDescription& column) {
  std::string dims;
  long product = 1;
  bool sound = column.dim.size() > 2 && column.dim.front() == '(' && column.dim.back() == ')';
  std::size_t at = 1;
  while (sound && at < column.dim.size() - 1) {
    std::size_t end = column.dim.find(',', at);
    if (end == std::string::npos) end = column.dim.size() - 1;
    long size = 0;
    for (std::size_t k = at; k < end; ++k) {
      const char c = column.dim[k];
      if (c == ' ') continue;
      // The bound is tested before the digit is added, so size stays at most 1,000,000,009 and
      // cannot overflow.
      if (c < '0' || c > '9' || size > 100'000'000) {
        sound = false;
        break;
      }
      size = size * 10 + (c - '0');
    }
    if (size <= 0 || __builtin_mul_overflow(product, size, &product)) sound = false;
    if (!dims.empty()) dims += 'x';
    dims += std::to_string(size);
    at = end + 1;
  }
  // "(3,2)" with a repeat of 6 gives "3x2"; with a repeat of 8, or as a lone "(6)", the plain
  // repeat count is used, and a single element gets no arraysize.
  if (sound && product == column.repeat && dims.find('x') != std::string::npos) return dims;
  return column.repeat == 1 ? std::string() : std::to_string(column.repeat);
}

// Builds the FIELD and fills crossing to match it. The cases run from the least change to the
// most: bytes as they are, integers offset into a wider type, then other scalings as double. Each
// later case relies on the earlier ones having returned.
FieldDescription fieldOf(const fits::ColumnDescription& column, std::size_t number,
                         Crossing& crossing) {
  FieldDescription field;
  field.name = column.name.empty() ? "col" + std::to_string(number) : column.name;
  field.unit = column.unit;
  field.ucd = column.ucd;
  if (column.repeat <= 0) cannotCross(column, "its cells hold no elements");
  crossing.elements = column.code == 'X' ? 1 : column.repeat;
  crossing.inBytes = fitsElementBytes(column.code);
  crossing.outBytes = crossing.inBytes;
  crossing.scalar = column.repeat == 1;
  field.arraysize = arraysizeOf(column);
  const bool integer = std::strchr("BIJK", column.code) != nullptr;
  const bool unscaled = column.scale == 1.0 && column.zero == 0.0;
  static constexpr std::pair<char, const char*> kTypes[] = {
      {'L', "boolean"}, {'X', "bit"},          {'B', "unsignedByte"}, {'I', "short"},
      {'J', "int"},     {'K', "long"},         {'A', "char"},         {'E', "float"},
      {'D', "double"},  {'C', "floatComplex"}, {'M', "doubleComplex"}};
  for (const auto& [code, datatype] : kTypes) {
    if (code == column.code) field.datatype = datatype;
  }
  if (column.code == 'L') crossing.way = Way::Boolean;
  // Bits travel as one packed element of whole bytes: 12 bits make (12 + 7) / 8 = 2 bytes.
  if (column.code == 'X') crossing.outBytes = crossing.inBytes = (column.repeat + 7) / 8;
  if (column.code == 'A' || column.code == 'L' || column.code == 'X' || unscaled) {
    if (integer && column.null) field.null = std::to_string(*column.null);
    return field;
  }
  // The unsigned integers FITS keeps with an offset, one type wider.
  const bool offsetByte = column.code == 'B' && column.zero == -128.0;
  const bool offsetWord = (column.code == 'I' && column.zero == 32768.0) ||
                          (column.code == 'J' && column.zero == 2147483648.0);
  if (column.scale == 1.0 && (offsetByte || offsetWord)) {
    crossing.way = Way::Offset;
    crossing.outBytes = crossing.inBytes == 1 ? 2 : crossing.inBytes * 2;
    field.datatype = crossing.outBytes == 2 ? "short" : crossing.outBytes == 4 ? "int" : "long";
    if (column.null) {
      // TNULLn is given as a stored value, so it moves with the cells: -32768 with a zero of 32768
      // becomes 0.
      field.null = std::to_string(*column.null + static_cast<long long>(column.zero));
    }
    return field;
  }
  // A zero of 2^63 makes K unsigned, and there is no wider integer to move it to; the double case
  // below would lose digits.
  if (column.code == 'K' && column.zero == 9223372036854775808.0 && column.scale == 1.0) {
    cannotCross(column, "VOTable holds no unsigned 64-bit integers");
  }
  if (column.code == 'C' || column.code == 'M') cannotCross(column, "scaled complex numbers");
  crossing.way = Way::Scaled;
  crossing.outBytes = 8;
  field.datatype = "double";
  return field;
}

// Whether a string cell is ASCII, as FITS and VOTable's char hold text.
bool asciiText(const unsigned char* bytes, long size) {
  for (long k = 0; k < size; ++k) {
    if (bytes[k] >= 0x80) return false;
  }
  return true;
}

long long fitsInteger(const unsigned char* bytes, char code) {
  switch (code) {
    case 'B':
      return bytes[0];
    case 'I':
      return static_cast<std::int16_t>(readBigEndian<std::uint16_t>(bytes));
    case 'J':
      return static_cast<std::int32_t>(readBigEndian<std::uint32_t>(bytes));
    default:
      return static_cast<std::int64_t>(readBigEndian<std::uint64_t>(bytes));
  }
}

double fitsNumber(const unsigned char* bytes, char code) {
  switch (code) {
    case 'E':
      return bitPattern<float>(readBigEndian<std::uint32_t>(bytes));
    case 'D':
      return bitPattern<double>(readBigEndian<std::uint64_t>(bytes));
    default:
      return static_cast<double>(fitsInteger(bytes, code));
  }
}

// Appends one column's cell of a FITS row; returns whether it is null.
bool appendCell(const fits::ColumnDescription& column, const Crossing& crossing,
                const unsigned char* cell, std::string& out) {
  const std::size_t count = static_cast<std::size_t>(crossing.elements);
  switch (crossing.way) {
    case Way::Copied: {
      out.append(reinterpret_cast<const char*>(cell), count * crossing.inBytes);
      // The row's mask has one bit per cell, so only a scalar can be flagged; a null inside an
      // array stays in place as the FIELD's null value.
      return crossing.scalar && column.null && std::strchr("BIJK", column.code) != nullptr &&
             fitsInteger(cell, column.code) == *column.null;
    }
    case Way::Boolean: {
      bool isNull = false;
      for (std::size_t k = 0; k < count; ++k) {
        const char c = static_cast<char>(cell[k]);
        // Each element overwrites isNull, so it speaks for the whole cell only when there is a
        // single one, hence the scalar test on return. A null in an array shows only as its '?'.
        isNull = c != 'T' && c != 'F';
        out += isNull ? '?' : c;
      }
      return crossing.scalar && isNull;
    }
    case Way::Offset: {
      bool isNull = false;
      for (std::size_t k = 0; k < count; ++k) {
        const long long raw = fitsInteger(cell + k * crossing.inBytes, column.code);
        isNull = column.null && raw == *column.null;
        const long long value = raw + static_cast<long long>(column.zero);
        for (std::size_t b = 0; b < crossing.outBytes; ++b) {
          out += static_cast<char>(static_cast<std::uint64_t>(value) >>
                                   (8 * (crossing.outBytes - 1 - b)));
        }
      }
      return crossing.scalar && isNull;
    }
    case Way::Scaled: {
      bool isNull = false;
      unsigned char bytes[8];
      for (std::size_t k = 0; k < count; ++k) {
        const unsigned char* element = cell + k * crossing.inBytes;
        const bool integer = std::strchr("BIJK", column.code) != nullptr;
        // The null test looks at the stored integer, before scaling. Otherwise a raw 4 with a
        // scale of 0.5 and a zero of 10 comes out as 12.
        isNull = integer && column.null && fitsInteger(element, column.code) == *column.null;
        const double value = isNull ? std::numeric_limits<double>::quiet_NaN()
                                    : fitsNumber(element, column.code) * column.scale + column.zero;
        writeBigEndian(bitPattern<std::uint64_t>(value), bytes);
        out.append(reinterpret_cast<const char*>(bytes), 8);
      }
      return crossing.scalar && isNull;
    }
  }
  return false;
}

}  // namespace

void fitsAsVoTable(const std::string& fitsPath, const ByteWriter& output,
                   const std::function<void()>& opened) {
  const fits::TableDescription table = fits::describeFirstBinaryTable(fitsPath);
  const int fd = ::open(fitsPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw catalogue::FileError("cannot read", fitsPath, errno);
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  opened();
  if (table.columns.size() < catalogue::kAddedColumnCount) {
    throw catalogue::CatalogueError(fitsPath + ": the table lacks the result columns");
  }
  // The check above keeps this unsigned difference from wrapping. The split counts on the added
  // columns being the last ones, with the status at the very end.
  const std::size_t inputs = table.columns.size() - catalogue::kAddedColumnCount;
  TableHead head;
  head.name = table.name;
  std::vector<Crossing> crossings(inputs);
  std::vector<std::string> inputNames;
  for (std::size_t k = 0; k < inputs; ++k) {
    head.fields.push_back(fieldOf(table.columns[k], k + 1, crossings[k]));
    inputNames.push_back(head.fields.back().name);
  }
  // The results named as a VOTable run names them.
  const auto added = catalogue::addedColumnNames(inputNames);
  Binary2TableWriter writer(output, head, std::vector<std::string>(added.begin(), added.end()));
  const fits::ColumnDescription& status = table.columns.back();

  const std::size_t fieldsOut = table.columns.size();
  const std::size_t maskBytes = (fieldsOut + 7) / 8;
  constexpr long long kBlockBytes = 1 << 20;
  // About 1 MiB at a time: rows of 1000 bytes go 1048 to a block, and a row wider than the block
  // goes alone.
  const long long rowsPerBlock = std::max(1LL, kBlockBytes / std::max(1L, table.rowWidth));
  std::vector<char> block;
  std::string out;
  for (long long first = 0; first < table.rows; first += rowsPerBlock) {
    const long long count = std::min(rowsPerBlock, table.rows - first);
    block.resize(static_cast<std::size_t>(count * table.rowWidth));
    const long long got = readFullyAt(fd, block, table.dataStart + first * table.rowWidth);
    if (got != static_cast<long long>(block.size())) {
      throw catalogue::CatalogueError("cannot read " + fitsPath + ": its rows end early");
    }
    out.clear();
    for (long long r = 0; r < count; ++r) {
      const auto* row = reinterpret_cast<const unsigned char*>(block.data()) + r * table.rowWidth;
      // An index rather than a pointer, since out may move as cells are appended. The mask stands
      // before the cells, so it starts as zeros and gets its bits as nulls are found.
      const std::size_t maskAt = out.size();
      out.append(maskBytes, '\0');
      for (std::size_t k = 0; k < inputs; ++k) {
        const fits::ColumnDescription& column = table.columns[k];
        if (column.code == 'A' && !asciiText(row + column.offset, column.bytes)) {
          cannotCross(column, "row " + std::to_string(first + r + 1) +
                                  " holds a byte other than ASCII, which a VOTable char FIELD "
                                  "does not hold");
        }
        if (appendCell(column, crossings[k], row + column.offset, out)) {
          // The first field has the top bit: k = 9 sets 0x40 in the second mask byte.
          out[maskAt + k / 8] = static_cast<char>(out[maskAt + k / 8] | (0x80 >> (k % 8)));
        }
      }
      // The results as they are, the status as a string of its length.
      const fits::ColumnDescription& firstResult = table.columns[inputs];
      // A single copy needs the numeric results side by side in the row as 4-byte floats, already
      // big-endian. Absent ones are NaN, so their mask bits stay 0.
      out.append(reinterpret_cast<const char*>(row + firstResult.offset), kResultFieldCount * 4);
      const char* text = reinterpret_cast<const char*>(row + status.offset);
      // The FITS cell has a fixed width: the text ends at its first NUL, or fills the cell when
      // there is none.
      const std::size_t length = strnlen(text, static_cast<std::size_t>(status.bytes));
      unsigned char size[4];
      writeBigEndian(static_cast<std::uint32_t>(length), size);
      out.append(reinterpret_cast<const char*>(size), 4);
      out.append(text, length);
    }
    writer.write({reinterpret_cast<const unsigned char*>(out.data()), out.size()});
  }
  writer.finish();
}

}  // namespace quelmar::batch
