// The counts of a diagram's panels as a FITS file: the primary HDU holds V
// against B-V, an IMAGE extension U-B against B-V, each a 2-D image of
// counts (BUNIT "count"; 32-bit integers, 64-bit when a bin holds more than
// 2^31 - 1 stars) with its axes told by CTYPEn ("B-V", "V", "U-B", unit
// mag), CRPIXn, CRVALn (a bin's centre) and CDELTn (a bin's width). The
// image's first row is the picture's bottom row (the faintest V, the
// largest U-B: CDELT2 is negative), so that DS9 shows what the PNG shows.
// Keywords beside them: EXTNAME ("MAGNITUDE", "COLOURS"), NSTARS (the
// completed stars), NOUTSIDE (those outside the panel's axes), NROWS and
// NREJECT (the table's rows and rejected rows).
#pragma once

#include <string>

#include "batch/picture/hess_figure.h"

namespace quelmar::batch {

std::string hessFitsBytes(const HessDiagram& diagram, const FigureTitle& title);

}  // namespace quelmar::batch
