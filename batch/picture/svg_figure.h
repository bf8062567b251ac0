// A figure as SVG: its texts as <text> elements (DejaVu Sans, 13 px), its
// lines as <line>, and each image as a PNG in a data: URL stretched over
// its rectangle without smoothing.
#pragma once

#include <string>

#include "batch/picture/hess_figure.h"

namespace quelmar::batch {

// The SVG document of figure, UTF-8. A text's bytes that are not UTF-8, or
// are control characters, are written as "?"; &, < and > are escaped.
std::string svgDocument(const Figure& figure);

}  // namespace quelmar::batch
