// Tables that cross between VOTable and FITS. The rows are transformed by
// the run of the input's own format, on its threads; the crossing only
// carries its output's table, cell for cell, into the other format:
//  - VOTable to FITS: the VOTable run writes its first table as BINARY2
//    into an unnamed temporary file; that table becomes a FITS binary
//    table (each FIELD a column, its datatype and arraysize as TFORMn and
//    TDIMn, unit as TUNITn, UCD as TUCDn, nulls as NaN or TNULLn), the
//    nineteen result columns as a FITS run adds them.
//  - FITS to VOTable: the FITS run writes its output table (a temporary
//    file); that table becomes a VOTable of one BINARY2 table (each column
//    a FIELD, TNULLn as the FIELD's null), the result FIELDs as a VOTable
//    run adds them.
// So the values are those of the same-format runs, bit for bit.
#pragma once

#include <functional>
#include <string>

#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"
#include "batch/votable/votable.h"

namespace quelmar::batch {

// Transforms the VOTable document read from input into a new FITS file at
// fitsPath (named shownName in messages). Throws CatalogueError: what the
// VOTable run throws; a document of several tables (a FITS output holds
// one); a FIELD FITS cannot hold (an array of varying length other than a
// string, a multidimensional string of varying length), or an integer
// FIELD whose nulls no value of its type is left to mark.
RowCounts voTableToFits(const ByteReader& input, const VoTableRunOptions& options,
                        const std::string& fitsPath, const std::string& shownName);

// Writes the table of fitsPath, a FITS output of the tool (the input's
// columns, then the nineteen result columns), as a VOTable onto output;
// fitsPath is read by its name once, then through an open descriptor:
// `opened` is called in between (the name may then be removed). Throws
// CatalogueError: a column VOTable cannot hold (unsigned 64-bit integers,
// scaled complex numbers, no elements), or what the reading or output throws.
void fitsAsVoTable(const std::string& fitsPath, const ByteWriter& output,
                   const std::function<void()>& opened);

}  // namespace quelmar::batch
