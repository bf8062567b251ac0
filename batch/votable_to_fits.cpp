#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/fits/fits_table_writer.h"
#include "batch/format_crossing.h"
#include "batch/io/big_endian.h"
#include "batch/io/unnamed_file.h"
#include "batch/shared/ordered_writer.h"
#include "batch/shared/worker_pool.h"
#include "batch/votable/binary2_table.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"
#include "catalogue/output_columns.h"
#include "form/quantities.h"
#include "transform/bit_pattern.h"

// A VOTable's BINARY2 table as a FITS binary table: the first pass reads
// the rows into an unnamed file and measures what FITS must know before
// its header (the widest string of each FIELD of varying length, the
// integers a null may stand for); the second writes each row in FITS's
// layout.
namespace quelmar::batch {
namespace {

// How a FIELD's cells become a FITS column's.
struct Crossing {
  char code = 'E';      // the FITS type: L X B I J K A E D C M
  long repeat = 1;      // elements (characters of a string, bits)
  bool varies = false;  // a string of varying length (the row holds its count)
  bool utf16 = false;   // unicodeChar: written as UTF-8
  std::string dim;      // TDIMn of a multidimensional array
  // Integers: whether a null is met, the value marking one, and whether
  // the type's extremes occur as values.
  bool integer = false;  // B I J K
  bool anyNull = false, lowestUsed = false, highestUsed = false;
  std::optional<long long> null;
  long long lowest = 0, highest = 0;
  // Floats (E D): the value a FIELD's null names, as its datatype holds
  // it; a cell holding it is absent, written NaN, FITS's null for floats.
  std::optional<double> floatNull;
};

constexpr long kFitsStatusWidth = 16;
// The rows of a chunk that a thread writes in FITS's layout.
constexpr long long kChunkBytes = 1 << 20;  // as a FITS run writes it, widened for a longer status

[[noreturn]] void cannotCross(const FieldDescription& field, const std::string& why) {
  throw catalogue::CatalogueError(
      "FIELD " + field.name + " (datatype=\"" + field.datatype + "\"" +
      (field.arraysize.empty() ? std::string() : " arraysize=\"" + field.arraysize + "\"") +
      "): " + why + "; write VOTable (.vot, .xml)");
}

// Whether text fits a FITS header's string value whole: printable ASCII,
// its quotes doubled within 68 characters.
bool fitsKeywordText(const std::string& text) {
  std::size_t length = 0;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    length += c == '\'' ? 2 : 1;
  }
  return length <= 68;
}

// The sizes of a multidimensional arraysize ("3x2"), in TDIM's order.
std::string fitsDimensions(const std::string& arraysize) {
  if (arraysize.find('x') == std::string::npos) return {};
  std::string dim = "(";
  for (const char c : arraysize) dim += c == 'x' ? ',' : c;
  return dim + ")";
}

Crossing crossingOf(const FieldDescription& field) {
  const FieldLayout& layout = field.layout;
  Crossing crossing;
  crossing.repeat = static_cast<long>(layout.count);
  const std::string& type = field.datatype;
  const bool text = type == "char" || type == "unicodeChar";
  if (layout.variable) {
    if (!text || layout.count > 1) cannotCross(field, "FITS holds no array of varying length");
    crossing.varies = true;
    crossing.repeat = 0;  // measured
  } else {
    crossing.dim = fitsDimensions(field.arraysize);
  }
  if (!layout.variable && layout.count == 0) cannotCross(field, "a cell of no elements");
  struct Kind {
    const char* datatype;
    char code;
    long long lowest, highest;
  };
  static constexpr Kind kKinds[] = {
      {"boolean", 'L', 0, 0},
      {"bit", 'X', 0, 0},
      {"unsignedByte", 'B', 0, 255},
      {"short", 'I', INT16_MIN, INT16_MAX},
      {"int", 'J', INT32_MIN, INT32_MAX},
      {"long", 'K', INT64_MIN, INT64_MAX},
      {"char", 'A', 0, 0},
      {"unicodeChar", 'A', 0, 0},
      {"float", 'E', 0, 0},
      {"double", 'D', 0, 0},
      {"floatComplex", 'C', 0, 0},
      {"doubleComplex", 'M', 0, 0},
  };
  for (const Kind& kind : kKinds) {
    if (type != kind.datatype) continue;
    crossing.code = kind.code;
    crossing.lowest = kind.lowest;
    crossing.highest = kind.highest;
  }
  crossing.utf16 = type == "unicodeChar";
  crossing.integer = crossing.code != '\0' && std::strchr("BIJK", crossing.code) != nullptr;
  if (crossing.utf16) crossing.repeat = 0;  // measured: UTF-8 takes 1 to 3 bytes a character
  // A FIELD's own null, when it is an integer of its type, marks FITS's too.
  if (crossing.integer && !field.null.empty()) {
    long long value = 0;
    const auto [end, error] =
        std::from_chars(field.null.data(), field.null.data() + field.null.size(), value);
    if (error == std::errc{} && end == field.null.data() + field.null.size() &&
        value >= crossing.lowest && value <= crossing.highest) {
      crossing.null = value;
    }
  }
  if ((crossing.code == 'E' || crossing.code == 'D') && !field.null.empty()) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(field.null.data(), field.null.data() + field.null.size(), value);
    if (error == std::errc{} && end == field.null.data() + field.null.size()) {
      crossing.floatNull = crossing.code == 'E' ? double(static_cast<float>(value)) : value;
    }
  }
  return crossing;
}

// A cell of a BINARY2 row: where its elements start and how many it holds.
struct Cell {
  const unsigned char* bytes;
  std::size_t elements;
  bool isNull;
};

// The cells of the row at row, of which available bytes are there, and
// its size; nullopt when it is not all there. Throws for a row longer than
// a row may be.
std::optional<std::size_t> cellsOf(const unsigned char* row, std::size_t available,
                                   const std::vector<FieldDescription>& fields,
                                   std::vector<Cell>& cells) {
  cells.clear();
  std::size_t at = (fields.size() + 7) / 8;
  if (at > available) return std::nullopt;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FieldLayout& layout = fields[k].layout;
    std::size_t elements = layout.count;
    if (layout.variable) {
      if (available - at < 4) return std::nullopt;
      const std::optional<std::size_t> counted = boundedProduct(
          readBigEndian<std::uint32_t>(row + at), std::max<std::size_t>(1, layout.count));
      if (!counted) throw catalogue::CatalogueError("a BINARY2 row longer than a row may be");
      elements = *counted;
      at += 4;
    }
    const std::size_t bytes =
        layout.elementSize == 0 ? (elements + 7) / 8 : elements * layout.elementSize;
    if (bytes > kMaxRowBytes)
      throw catalogue::CatalogueError("a BINARY2 row longer than a row may be");
    if (available - at < bytes) return std::nullopt;
    const bool isNull = (row[k / 8] >> (7 - k % 8) & 1) != 0;
    cells.push_back({row + at, elements, isNull});
    at += bytes;
  }
  return at;
}

// Calls each(cells, size) for every row of the file of rows, in order. Throws
// when the file ends inside a row.
template <class Each>
void forEachRow(UnnamedFile& rows, const std::vector<FieldDescription>& fields, const Each& each) {
  constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  std::vector<unsigned char> pending;
  std::vector<Cell> cells;
  rows.rewind();
  while (true) {
    const std::size_t before = pending.size();
    pending.resize(before + kBlockBytes);
    const std::size_t got =
        rows.read(reinterpret_cast<char*>(pending.data() + before), kBlockBytes);
    pending.resize(before + got);
    std::size_t at = 0;
    while (const std::optional<std::size_t> size =
               cellsOf(pending.data() + at, pending.size() - at, fields, cells)) {
      each(cells, *size);
      at += *size;
      if (at == pending.size()) break;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    if (got == 0) break;
  }
  if (!pending.empty()) throw catalogue::CatalogueError("the table's rows end inside a row");
}

// UTF-16 code units (big-endian) as UTF-8, up to a NUL.
std::string utf8Of(const unsigned char* units, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t code = readBigEndian<std::uint16_t>(units + 2 * k);
    if (code == 0) break;
    if (code >= 0xD800 && code < 0xDC00 && k + 1 < count) {
      const std::uint32_t low = readBigEndian<std::uint16_t>(units + 2 * (k + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    appendUtf8(out, code);
  }
  return out;
}

long long integerAt(const unsigned char* bytes, char code) {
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

std::size_t elementBytes(char code) {
  switch (code) {
    case 'L':
    case 'B':
    case 'A':
      return 1;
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
      return 0;
  }
}

// What the first pass learns of a cell.
// Whether text is FITS's: printable ASCII (a NUL ends a string).
bool fitsText(std::string_view text) {
  for (const char c : text) {
    if (c == '\0') break;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// What the first pass learns of a cell (row: its number from 1, for
// messages).
void measure(const Cell& cell, Crossing& crossing, const FieldDescription& field, long long row) {
  if (crossing.code == 'A') {
    const std::string text = crossing.utf16 ? utf8Of(cell.bytes, cell.elements) : std::string();
    const std::string_view bytes =
        crossing.utf16 ? std::string_view(text)
                       : std::string_view(reinterpret_cast<const char*>(cell.bytes), cell.elements);
    if (!cell.isNull && !fitsText(bytes)) {
      cannotCross(field, "row " + std::to_string(row) +
                             " holds a character other than printable ASCII, and FITS text "
                             "holds no other");
    }
    crossing.repeat = std::max(crossing.repeat, static_cast<long>(bytes.size()));
    return;
  }
  if (!crossing.integer) return;
  if (cell.isNull) {
    crossing.anyNull = true;
    return;
  }
  const std::size_t size = elementBytes(crossing.code);
  for (std::size_t k = 0; k < cell.elements; ++k) {
    const long long value = integerAt(cell.bytes + k * size, crossing.code);
    crossing.lowestUsed = crossing.lowestUsed || value == crossing.lowest;
    crossing.highestUsed = crossing.highestUsed || value == crossing.highest;
  }
}

// Writes a big-endian integer of the column's size.
void putInteger(unsigned char* to, long long value, char code) {
  const std::size_t size = elementBytes(code);
  for (std::size_t k = 0; k < size; ++k) {
    to[k] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * (size - 1 - k)));
  }
}

// The elements of a float column's cell at to that hold its FIELD's null
// value made NaN.
void blankFloatNulls(std::size_t elements, const Crossing& crossing, unsigned char* to) {
  for (std::size_t k = 0; k < elements; ++k) {
    if (crossing.code == 'E') {
      unsigned char* const at = to + 4 * k;
      if (bitPattern<float>(readBigEndian<std::uint32_t>(at)) == *crossing.floatNull) {
        writeBigEndian(bitPattern<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), at);
      }
    } else {
      unsigned char* const at = to + 8 * k;
      if (bitPattern<double>(readBigEndian<std::uint64_t>(at)) == *crossing.floatNull) {
        writeBigEndian(bitPattern<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()), at);
      }
    }
  }
}

// A cell in FITS's layout at to (the column's bytes, zeros already).
void writeCell(const Cell& cell, const Crossing& crossing, unsigned char* to) {
  const std::size_t size = elementBytes(crossing.code);
  switch (crossing.code) {
    case 'A':
      if (cell.isNull) return;
      if (crossing.utf16) {
        const std::string text = utf8Of(cell.bytes, cell.elements);
        std::memcpy(to, text.data(), text.size());
      } else {
        std::memcpy(to, cell.bytes, cell.elements);
      }
      return;
    case 'X':
      if (!cell.isNull) std::memcpy(to, cell.bytes, (cell.elements + 7) / 8);
      return;
    case 'L':
      for (std::size_t k = 0; k < cell.elements; ++k) {
        const unsigned char c = cell.bytes[k];
        to[k] = cell.isNull                        ? 0
                : c == 'T' || c == 't' || c == '1' ? 'T'
                : c == 'F' || c == 'f' || c == '0' ? 'F'
                                                   : 0;
      }
      return;
    case 'B':
    case 'I':
    case 'J':
    case 'K':
      if (cell.isNull) {
        for (std::size_t k = 0; k < cell.elements; ++k) {
          putInteger(to + k * size, *crossing.null, crossing.code);
        }
        return;
      }
      std::memcpy(to, cell.bytes, cell.elements * size);
      return;
    default:  // E D C M: IEEE values as they are, NaN for a null
      if (!cell.isNull) {
        std::memcpy(to, cell.bytes, cell.elements * size);
        if (crossing.floatNull) blankFloatNulls(cell.elements, crossing, to);
        return;
      }
      // Each number (a part of a complex one) NaN.
      for (std::size_t k = 0; k < cell.elements * size;
           k += crossing.code == 'E' || crossing.code == 'C' ? 4 : 8) {
        if (crossing.code == 'E' || crossing.code == 'C') {
          writeBigEndian(bitPattern<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()),
                         to + k);
        } else {
          writeBigEndian(bitPattern<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()),
                         to + k);
        }
      }
  }
}

long cellBytes(const Crossing& crossing) {
  return crossing.code == 'X' ? (crossing.repeat + 7) / 8
                              : crossing.repeat * static_cast<long>(elementBytes(crossing.code));
}

}  // namespace

RowCounts voTableToFits(const ByteReader& input, const VoTableRunOptions& options,
                        const std::string& fitsPath, const std::string& shownName) {
  // The VOTable run: the document with its first table's rows as BINARY2,
  // the rows' bytes in a file of their own.
  UnnamedFile document, rows;
  const ByteWriter rowBytes = [&rows](std::string_view bytes) { rows.write(bytes); };
  VoTableRunOptions binary = options;
  binary.binary2Output = true;
  binary.binaryRows = &rowBytes;
  const RowCounts counts = runVoTable(
      input, [&document](std::string_view bytes) { document.write(bytes); }, binary);

  TableHead head;
  readBinary2Table(
      document.reader(), [&head](const TableHead& given) { head = given; },
      [](std::span<const unsigned char>) {
        throw catalogue::CatalogueError("BINARY2 rows left in the document");
      });
  if (head.fields.size() < catalogue::kAddedColumnCount) {
    throw catalogue::CatalogueError("the VOTable's table lacks the result FIELDs");
  }
  std::vector<Crossing> crossings;
  for (const FieldDescription& field : head.fields) {
    for (const auto& [what, text] :
         {std::pair{"name", &field.name}, {"unit", &field.unit}, {"ucd", &field.ucd}}) {
      if (!fitsKeywordText(*text)) {
        cannotCross(field, std::string("its ") + what + " \"" + *text +
                               "\" is not one a FITS "
                               "header holds (printable ASCII, up to 68 characters)");
      }
    }
    crossings.push_back(crossingOf(field));
  }
  if (!fitsKeywordText(head.name)) {
    throw catalogue::CatalogueError("the TABLE's name \"" + head.name +
                                    "\" is not one a FITS header holds (printable ASCII, up to "
                                    "68 characters); write VOTable (.vot, .xml)");
  }
  // What FITS must know before its header: the widths, the nulls.
  // And where the rows can be cut into chunks for the threads.
  long long rowNumber = 0, offset = 0;
  std::vector<long long> cuts{0};
  forEachRow(rows, head.fields, [&](const std::vector<Cell>& cells, std::size_t size) {
    ++rowNumber;
    offset += static_cast<long long>(size);
    if (offset - cuts.back() >= kChunkBytes) cuts.push_back(offset);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      measure(cells[k], crossings[k], head.fields[k], rowNumber);
    }
  });

  if (offset > cuts.back()) cuts.push_back(offset);

  // The columns: the input's, then the results as a FITS run names them.
  const std::size_t inputs = head.fields.size() - catalogue::kAddedColumnCount;
  std::vector<fits::NewColumn> columns;
  std::vector<std::string> inputNames;
  for (std::size_t k = 0; k < head.fields.size(); ++k) {
    const FieldDescription& field = head.fields[k];
    Crossing& crossing = crossings[k];
    if (crossing.code == 'A') crossing.repeat = std::max(crossing.repeat, 1L);
    if (k >= inputs) continue;
    inputNames.push_back(field.name);
    if (crossing.anyNull && !crossing.null) {
      if (!crossing.lowestUsed) {
        crossing.null = crossing.lowest;
      } else if (!crossing.highestUsed) {
        crossing.null = crossing.highest;
      } else {
        cannotCross(field,
                    "its nulls need a value of its type to mark them in FITS, and its "
                    "cells use both the lowest and the highest");
      }
    }
    std::string form = std::to_string(crossing.repeat) + crossing.code;
    columns.push_back({field.name, form, field.unit, field.ucd, crossing.dim,
                       crossing.integer ? crossing.null : std::nullopt});
  }
  Crossing& status = crossings.back();
  status.repeat = std::max(status.repeat, kFitsStatusWidth);
  const auto added = catalogue::addedColumnNames(inputNames, catalogue::NameMatch::IgnoringCase);
  fits::FitsTableWriter writer(fitsPath, shownName, columns,
                               std::vector<std::string>(added.begin(), added.end()),
                               static_cast<int>(status.repeat), head.name);
  std::vector<long> offsets;
  long width = 0;
  for (const Crossing& crossing : crossings) {
    offsets.push_back(width);
    width += cellBytes(crossing);
  }
  if (width != writer.rowWidth()) {
    throw catalogue::CatalogueError("the FITS rows of " + shownName + " are not as laid out");
  }

  // Each chunk's rows in FITS's layout on the threads, written in order.
  const auto rowWidth = static_cast<std::size_t>(width);
  const auto fitsRows = [&](const ByteBuffer& bytes, ByteBuffer& out) {
    std::vector<Cell> cells;
    const auto* row = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::optional<std::size_t> size =
          cellsOf(row + at, bytes.size() - at, head.fields, cells);
      if (!size) throw catalogue::CatalogueError("the table's rows end inside a row");
      auto* to = reinterpret_cast<unsigned char*>(out.room(rowWidth));
      std::memset(to, 0, rowWidth);
      for (std::size_t k = 0; k < cells.size(); ++k)
        writeCell(cells[k], crossings[k], to + offsets[k]);
      out.commit(reinterpret_cast<const char*>(to + rowWidth));
      at += *size;
    }
  };
  const unsigned threads = std::max(1u, options.threads);
  BufferPool chunks, outputs;
  const PieceWriter write = [&writer](std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) writer.write(piece);
  };
  OrderedWriter ordered(write, chunks, outputs, threads + 2);
  WorkerPool workers(threads);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    ByteBuffer bytes = chunks.take();
    const auto size = static_cast<std::size_t>(cuts[k + 1] - cuts[k]);
    char* to = bytes.room(size);
    if (rows.readAt(to, size, cuts[k]) != size) {
      throw catalogue::CatalogueError("the table's rows end inside a row");
    }
    bytes.commit(to + size);
    ordered.push(workers.run([&, bytes = std::move(bytes)]() mutable {
      ChunkResult result;
      result.output = outputs.take();
      fitsRows(bytes, result.output);
      result.input = std::move(bytes);
      return result;
    }));
  }
  ordered.finish();
  writer.finish();
  return counts;
}

}  // namespace quelmar::batch
