// cfitsio is loaded when a FITS file is first read or written, not when the
// program starts: the library brings some thirty others with it (libcurl
// and its TLS stack), whose loading took most of a plain text run's start.
#pragma once

namespace quelmar::batch::fits {

// Loads cfitsio if it is not loaded yet. Throws CatalogueError naming why when
// it cannot be (the library is missing or lacks a function). Every way into
// the FITS code calls it before any cfitsio function.
void requireCfitsio();

}  // namespace quelmar::batch::fits
