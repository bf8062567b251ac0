// A figure drawn in pixels: images stretched nearest-neighbour (each bin a
// block of pixels), lines, and texts in the built-in 13 px font (printable
// ASCII; any other byte is drawn as "?").
#pragma once

#include <vector>

#include "batch/picture/hess_figure.h"

namespace quelmar::batch {

struct RasterImage {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row after row, the top row first
};

// The figure on a white ground, figure.width x figure.height pixels; what
// falls outside it is clipped.
RasterImage rasterFigure(const Figure& figure);

// The width of a text in the built-in font, in pixels.
int textWidth(const std::string& text);

}  // namespace quelmar::batch
