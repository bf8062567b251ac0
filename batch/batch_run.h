// One run of the catalogue tool, from parsed options to the finished output.
#pragma once

#include <cstdio>

#include "batch/batch_options.h"
#include "batch/shared/row_counts.h"
#include "batch/text/text_pipeline.h"

namespace quelmar::batch {

// Runs the transformation. The output named by options.output appears only
// when the run succeeds (it is written beside it under a temporary name and
// renamed); standard output is used when no output is named. Throws
// CatalogueError for anything that stops the run.
RowCounts runBatch(const BatchOptions& options);

// Runs the transformation as quelmar-batch's command does and says how it
// went in one line on standard error ("quelmar-batch: " and the summary or
// what stopped it). Returns the exit status: 0 when the run succeeded, 1
// when it did not. memoryHolder names what the memory ran out of ("the
// process", "the page") in the message for that case.
int runAndReport(const BatchOptions& options, const char* memoryHolder);

// Checks before any row is read that the pictures asked for (--plot,
// --hess) can be written: each name a file of its own (not the input, the
// output or the other picture), in a folder where a file can be made.
// Throws CatalogueError (FileError for a folder that cannot be written).
void checkPictureOutputs(const BatchOptions& options);

// The formats of a run's input and output, from the options or the files'
// names, checked for a pair the tool writes. Throws CatalogueError otherwise.
// Text is written from text; VOTable and FITS from VOTable or FITS.
struct RunFormats {
  TableFormat input;
  TableFormat output;
  bool binary2 = false;  // a VOTable output's table as BINARY2, whatever the input's
};
RunFormats runFormats(const BatchOptions& options);

// How a run on text reads and writes it (its dialects, column choices and
// threads). Throws CatalogueError when the run is not text to text.
TextRunOptions textRunOptions(const BatchOptions& options);

}  // namespace quelmar::batch
