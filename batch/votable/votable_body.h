// The rows of the first table read from the document's bytes by the run's
// threads, once the parser has read everything before them: the bytes cut
// into chunks of whole rows, each chunk read and transformed by a worker,
// the outputs written in order by a writer thread, so that reading,
// transforming and writing overlap and memory stays flat.
//  - TABLEDATA: chunks cut after a "</TR>", read by scanTableData, which
//    stops where the parser must go on; every chunk after it is dropped.
//  - BINARY2: the STREAM's base64 decoded as it is read, the decoded rows
//    cut into chunks, their outputs encoded in order on the writer thread;
//    the parser goes on at the first character that is no base64 or blank,
//    or at padding that ends no quantum (most often at the "<" of
//    "</STREAM>").
// The document must be UTF-8 (every byte here is the output's too), and
// the table's columns chosen.
#pragma once

#include <atomic>
#include <string>

#include "batch/io/byte_stream.h"
#include "batch/votable/votable_rows.h"

namespace quelmar::batch {

struct BodyRun {
  const ByteReader& input;   // the document after the bytes handed over
  const ByteWriter& output;  // its UTF-8 output
  unsigned threads = 1;      // the workers; 0: none, all on the calling thread
  const std::atomic<bool>* stop = nullptr;
  long long linesBefore = 0;  // line breaks of the document before the bytes handed over
};

// Where the parser takes over: the document's bytes from there, as far as
// they have been read, and the line breaks in the bytes before them.
struct BodyRest {
  std::string bytes;
  long long lineBreaks = 0;
  // The document ended with the body, and with a CR (which the parser
  // does not count as a line break there).
  bool endsWithCr = false;
};

// first: the bytes read after the TABLEDATA's start tag (they must not be
// its end tag: an empty table is the parser's), or after the STREAM's.
// Counts the rows onto rows. Throws CatalogueError: a BINARY2 row too
// long (at the line where the parser would find it), or what the input
// or the output throws.
BodyRest runTableDataBody(std::string first, const BodyRun& run, VoTableRows& rows);
BodyRest runBinary2Body(std::string first, const BodyRun& run, VoTableRows& rows);

}  // namespace quelmar::batch
