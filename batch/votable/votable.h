// batch/votable/, VOTable's room: this run over expat (votable.cpp), the
// document written back (votable_document), the table's FIELDs and rows,
// TABLEDATA and BINARY2 (votable_rows), BINARY2 layouts (votable_fields),
// XML text and encodings (xml_text) and base64. It uses batch/io/ and the
// counts beneath it, and nothing of the other formats.
//
// The catalogue tool on VOTable documents (1.3, 1.4), as TOPCAT, VizieR and
// the SDSS and Gaia archives hand them out: the first TABLE, serialized as
// TABLEDATA or BINARY2, read with a real XML parser (libexpat) and written
// back as the same document with the nineteen result FIELDs added.
//
// The first table's rows are read from the document's bytes by the run's
// threads where the document allows it (votable_body), and by the parser
// otherwise; the output is the same.
//
// TABLEDATA cells are texts, read as the window reads its fields; their
// results are "%.3f" texts, an absent one an empty cell. BINARY2 values are
// numbers, taken as FITS cells are (to single precision; a null flag or NaN
// is no number); their results are big-endian floats, NaN where absent.
#pragma once

#include <optional>

#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch {

struct VoTableRunOptions {
  catalogue::ColumnOverrides overrides;
  catalogue::OptionStyle optionStyle = catalogue::OptionStyle::CommandLine;
  const std::atomic<bool>* stop = nullptr;  // see stopWhenAsked
  unsigned threads = 1;                     // that transform the rows
  // Whether the first table's rows of a UTF-8 document are read from its
  // bytes on the threads (the parser reads the rest, and any rows the
  // reading leaves it); false: the parser reads everything, on one thread.
  // The output is the same byte for byte.
  bool rowsOnThreads = true;
  // The first table written as BINARY2: a TABLEDATA table's rows become a
  // BINARY2 STREAM, each cell its FIELD's binary value (a row with more
  // cells than FIELDs is refused); a BINARY2 table is written as always.
  bool binary2Output = false;
  // With binary2Output, when given: the first table's rows' BINARY2 bytes
  // (null masks and cells, as decoded) go here, in order, and the
  // document's STREAM is left empty: for rows that go on to another format.
  const ByteWriter* binaryRows = nullptr;
  // When given: set to how many rows were read from the bytes.
  long long* rowsFromBytes = nullptr;
  // Whether expat may put off parsing a token that is not complete until
  // more bytes have come (where the library has the switch, see
  // hasReparseDeferralSwitch; unset: the library's default). The output is
  // the same either way.
  std::optional<bool> reparseDeferral;
  // When given: where the completed stars are binned for a picture.
  StarBinning* binning = nullptr;
  // Every row transformed and written on the calling thread, whatever
  // threads says (no thread started); the same bytes.
  bool onCallingThread = false;
};

// Whether the expat built against has XML_SetReparseDeferralEnabled.
bool hasReparseDeferralSwitch();

// Streams the document from input to output, read in pieces of any size
// (what input gives at each call). Throws CatalogueError for a
// document that is not well-formed XML (naming the line), a table without
// the columns, or a serialization other than TABLEDATA and BINARY2.
RowCounts runVoTable(const ByteReader& input, const ByteWriter& output,
                     const VoTableRunOptions& options);

}  // namespace quelmar::batch
