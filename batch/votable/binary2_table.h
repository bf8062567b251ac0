// A VOTable of one BINARY2 table, for tables that cross to or from FITS:
// the table's FIELDs as described (their layouts checked as a run checks
// them), read with the rows decoded as they come, or written with the rows
// encoded as they are given.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "batch/io/byte_stream.h"
#include "batch/votable/base64.h"
#include "batch/votable/votable_fields.h"

namespace quelmar::batch {

struct FieldDescription {
  std::string name;       // its name, or its ID when it has none
  std::string datatype;   // as written
  std::string arraysize;  // as written ("" for a scalar)
  std::string unit, ucd;
  std::string null;  // its VALUES' null, as written
  FieldLayout layout;
};

struct TableHead {
  std::string name;  // the TABLE's name attribute
  std::vector<FieldDescription> fields;
};

// Reads a VOTable document whose first TABLE's rows are BINARY2: head is
// called once with the table's FIELDs, before any rows (for a table
// without rows, at its end); rows with whole rows' bytes as decoded, in
// order, as many at a time as have arrived. Throws CatalogueError for a
// document that is not well-formed, holds no TABLE or more than one, or
// whose table's rows are not BINARY2 (or end inside a row); and whatever
// head or rows throw.
void readBinary2Table(const ByteReader& input, const std::function<void(const TableHead&)>& head,
                      const std::function<void(std::span<const unsigned char>)>& rows);

// Writes a UTF-8 VOTable of one table with a BINARY2 stream onto output:
// the FIELDs given (each with its VALUES null where it has one), then the
// nineteen result FIELDs named resultNames as a VOTable run adds them;
// then the rows' bytes as given, encoded; finish ends the document.
class Binary2TableWriter {
 public:
  Binary2TableWriter(const ByteWriter& output, const TableHead& head,
                     const std::vector<std::string>& resultNames);
  // Whole rows, or parts of them in order.
  void write(std::span<const unsigned char> rows);
  void finish();

 private:
  const ByteWriter& output_;
  Base64Encoder encoder_;
  std::string text_;
};

}  // namespace quelmar::batch
