/*
 * Works out from a binary table's header which columns the column rules may choose from and where
 * the chosen cells lie in a row. tableColumns lists the names together with a CellSource for each,
 * at the same index in both lists. Once roles have been matched to sources, cellLayouts adds up
 * the column widths to find each role's byte offset, kind, scaling and null value. A role it
 * cannot describe stays empty, and plainCellLayouts gives a result only if no chosen role is
 * empty.
 */
#include "batch/fits/fits_layout.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar::batch::fits {
namespace {

// The bytes a binary table column takes in a row (TFORMn); -1 for a
// variable-length column, whose cells live in the heap.
long columnBytes(fitsfile* file, int column, int& datacode, long& elementBytes, int& status) {
  char key[FLEN_KEYWORD];
  char form[FLEN_VALUE] = {};
  long repeat = 0;
  fits_make_keyn("TFORM", column, key, &status);
  fits_read_key(file, TSTRING, key, form, nullptr, &status);
  fits_binary_tform(form, &datacode, &repeat, &elementBytes, &status);
  if (datacode < 0) return -1;
  // Bits are packed eight to a byte and the last byte is padded: 12 bits take (12 + 7) / 8 = 2
  // bytes.
  if (datacode == TBIT) return (repeat + 7) / 8;
  // For text the repeat is already the number of characters; for 20A the element width is 20 as
  // well, and multiplying would give 400.
  if (datacode == TSTRING) return repeat;
  return repeat * elementBytes;
}

// TSCALn and TZEROn of a column (1 and 0 where absent); false when one
// cannot be read as a number.
bool readScaling(fitsfile* file, int column, double& scale, double& zero) {
  // Each keyword is read with a status of its own, since an absent one is normal here and must not
  // make the next cfitsio call do nothing. The default is set again after a failure, and only "no
  // such keyword" counts as success.
  const auto read = [&](const char* name, double& value, double absent) {
    char key[FLEN_KEYWORD];
    int status = 0;
    fits_make_keyn(name, column, key, &status);
    value = absent;
    if (fits_read_key(file, TDOUBLE, key, &value, nullptr, &status) == 0) return true;
    value = absent;
    return status == KEY_NO_EXIST;
  };
  return read("TSCAL", scale, 1.0) && read("TZERO", zero, 0.0);
}

// The kind of cell readCell reads for a cfitsio column type, if any.
std::optional<CellLayout::Kind> plainKind(int datacode) {
  using Kind = CellLayout::Kind;
  // These are the codes cfitsio gives for TFORM letters, where TLONG stands for the 32-bit J and
  // TLONGLONG for the 64-bit K. Types not listed, such as text, logical, bit and complex, yield
  // nullopt and so get no layout.
  constexpr std::pair<int, Kind> kKinds[] = {{TBYTE, Kind::Byte},   {TSHORT, Kind::Short},
                                             {TLONG, Kind::Int},    {TLONGLONG, Kind::Long},
                                             {TFLOAT, Kind::Float}, {TDOUBLE, Kind::Double}};
  for (const auto& [code, kind] : kKinds) {
    if (code == datacode) return kind;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The elements of a vector column named for the column rules: SDSS's
// vectors hold u g r i z, so an element past them is never found by name;
// naming them all would cost memory by the element, not by the row (a
// column of 20 million elements).
constexpr long kNamedElements = 5;

// The elements of column `name` that an override names as "NAME[k]" (NAME
// in any case), beyond those named anyway.
std::vector<long> elementsNamedIn(const catalogue::ColumnOverrides& overrides,
                                  const std::string& name, long repeat) {
  std::vector<long> elements;
  for (const std::optional<std::string>& chosen : overrides) {
    // The length is tested first: "[k]" needs at least three characters after the name, which
    // keeps the index and the comparison that follow inside the string.
    if (!chosen || chosen->size() < name.size() + 3 || chosen->back() != ']' ||
        (*chosen)[name.size()] != '[' ||
        !std::equal(name.begin(), name.end(), chosen->begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      continue;
    }
    // For column PSFMAG and "PSFMAG[7]" this takes 9 - 6 - 2 = 1 character from position 7, giving
    // "7".
    const std::string digits = chosen->substr(name.size() + 1, chosen->size() - name.size() - 2);
    // Eighteen digits at most stay below 2^63, so std::stol cannot overflow a 64-bit long.
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long element = std::stol(digits);
    // Lower elements are already in the caller's list, and one at or past repeat does not exist in
    // the column.
    if (element >= kNamedElements && element < repeat) elements.push_back(element);
  }
  return elements;
}

}  // namespace

TableColumns tableColumns(fitsfile* file, const catalogue::ColumnOverrides& overrides) {
  int status = 0;
  int columns = 0;
  fits_get_num_cols(file, &columns, &status);
  TableColumns out;
  for (int n = 1; n <= columns; ++n) {
    char key[FLEN_KEYWORD];
    char value[FLEN_VALUE] = {};
    fits_make_keyn("TTYPE", n, key, &status);
    // A column without a TTYPE is kept under an empty name; the separate status stops its absence
    // from blocking the reads for later columns.
    int keyStatus = 0;
    if (fits_read_key(file, TSTRING, key, value, nullptr, &keyStatus) != 0) value[0] = '\0';
    out.names.emplace_back(value);
    int type = 0;
    long repeat = 0, width = 0;
    int typeStatus = 0;
    fits_get_coltype(file, n, &type, &repeat, &width, &typeStatus);
    // cfitsio gives variable-length columns a negative code, so type > 0 rules them out, as it
    // does a type that could not be read and stayed 0.
    const bool numeric = type != TSTRING && type != TLOGICAL && type != TBIT && type > 0;
    if (numeric && repeat > 1) {
      std::vector<long> elements;
      for (long element = 0; element < std::min(repeat, kNamedElements); ++element) {
        elements.push_back(element);
      }
      for (const long element : elementsNamedIn(overrides, value, repeat)) {
        elements.push_back(element);
      }
      for (const long element : elements) {
        out.seen.push_back(std::string(value) + "[" + std::to_string(element) + "]");
        // Names count elements from 0 but CellSource from 1, so NAME[2] is stored as element 3; 0
        // is left to mean a scalar.
        out.sources.push_back({n, element + 1, repeat});
      }
    } else {
      out.seen.emplace_back(value);
      out.sources.push_back({n, 0, 1});
    }
  }
  return out;
}

RoleLayouts cellLayouts(fitsfile* file,
                        const std::array<CellSource, catalogue::kRoleCount>& sources,
                        const catalogue::ColumnChoice& columns, long rowBytes) {
  int status = 0;
  int count = 0;
  fits_get_num_cols(file, &count, &status);
  // Slot 0 stays unused so that cfitsio's column numbers, which start at 1, index these directly.
  std::vector<long> offsets(static_cast<std::size_t>(count) + 1, 0);
  std::vector<int> datacodes(static_cast<std::size_t>(count) + 1, 0);
  std::vector<long> elementBytes(static_cast<std::size_t>(count) + 1, 0);
  long offset = 0;
  for (int column = 1; column <= count; ++column) {
    const auto at = static_cast<std::size_t>(column);
    offsets[at] = offset;
    const long bytes = columnBytes(file, column, datacodes[at], elementBytes[at], status);
    // Every later offset depends on this width, so one unknown width leaves all roles without a
    // layout, even those whose own column is plain.
    if (bytes < 0 || status != 0) return {};
    offset += bytes;
  }
  // A sum that differs from the row's width means that some offset is wrong, with no way to tell
  // which.
  if (offset != rowBytes) return {};

  RoleLayouts layouts{};
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    if (columns[role] < 0) continue;
    const CellSource& source = sources[role];
    const auto at = static_cast<std::size_t>(source.column);
    const std::optional<CellLayout::Kind> kind = plainKind(datacodes[at]);
    // Here and below, continue leaves only this role empty; the others can still get a layout.
    if (!kind) continue;
    CellLayout layout;
    layout.kind = *kind;
    if (!readScaling(file, source.column, layout.scale, layout.zero)) continue;
    // cfitsio reads unsigned 64-bit integers (TZERO 2^63) its own way.
    if (layout.kind == CellLayout::Kind::Long && !(layout.scale == 1.0 && layout.zero == 0.0)) {
      continue;
    }
    const long element = source.element > 0 ? source.element - 1 : 0;
    // With a column starting at byte 8, element 3 of 4-byte values lies at 8 + 2 * 4 = 16.
    layout.offset = static_cast<std::size_t>(offsets[at] + element * elementBytes[at]);
    // TNULL applies to integer columns only; floating-point cells mark a null with NaN. A TNULL
    // that is present but unreadable drops the layout, as its nulls would otherwise pass for
    // numbers.
    if (layout.kind != CellLayout::Kind::Float && layout.kind != CellLayout::Kind::Double) {
      char key[FLEN_KEYWORD];
      int keyStatus = 0;
      LONGLONG null = 0;
      fits_make_keyn("TNULL", source.column, key, &keyStatus);
      if (fits_read_key(file, TLONGLONG, key, &null, nullptr, &keyStatus) == 0) {
        layout.null = static_cast<std::int64_t>(null);
      } else if (keyStatus != KEY_NO_EXIST) {
        continue;
      }
    }
    layouts[role] = layout;
  }
  return layouts;
}

std::optional<std::array<CellLayout, catalogue::kRoleCount>> plainCellLayouts(
    const RoleLayouts& layouts, const catalogue::ColumnChoice& columns) {
  std::array<CellLayout, catalogue::kRoleCount> all{};
  for (std::size_t role = 0; role < catalogue::kRoleCount; ++role) {
    // A role without a column keeps a default CellLayout, which describes no real cell, so users
    // of the result must still check columns.
    if (columns[role] < 0) continue;
    if (!layouts[role]) return std::nullopt;
    all[role] = *layouts[role];
  }
  return all;
}

}  // namespace quelmar::batch::fits
