// batch/picture/, the pictures of a catalogue quelmar-batch writes beside
// its table: the figure laid out once (this file), drawn as PNG or SVG, and
// the counts as a FITS image. It uses the counts beneath it (batch/shared)
// and zlib, nothing of the formats' rooms.
//
// The figure of a catalogue's counts: two panels side by side, V against
// B-V (bright stars at the top) and U-B against B-V (U-B increasing
// downward), each bin coloured by its count on a log scale (white: no
// star), a colour bar "stars per bin", ticked and labelled axes, the
// input's name and counts above, and under each panel how many stars fell
// outside its axes. Laid out in pixels as images, lines and texts, which
// the PNG and SVG writers draw alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/shared/hess_diagram.h"

namespace quelmar::batch {

using Rgb = std::array<std::uint8_t, 3>;

// A picture of pixels stretched over a rectangle of the figure.
struct FigureImage {
  int x, y, width, height;  // the rectangle, in the figure's pixels
  int columns, rows;        // the picture's own pixels
  std::vector<Rgb> pixels;  // row after row, the top row first
};
// A line one pixel wide, horizontal or vertical, both ends included.
struct FigureLine {
  int x0, y0, x1, y1;
};
struct FigureText {
  enum class Anchor { Start, Middle, End };
  int x, y;  // the point on the baseline the anchor names
  std::string text;
  Anchor anchor = Anchor::Start;
  bool upward = false;  // turned a quarter left, read from bottom to top
};

struct Figure {
  int width, height;
  std::vector<FigureImage> images;
  std::vector<FigureLine> lines;  // black
  std::vector<FigureText> texts;  // black, 13 px DejaVu Sans
};

// What the title says beside the counts.
struct FigureTitle {
  std::string name;  // the input file's name, without its folders
  long long rows = 0, completed = 0, rejected = 0;
};

// The colour of a bin of count stars when the scale's top is top (the
// largest count, at least 10): white for none; else viridis at log(count)
// / log(top), as matplotlib's LogNorm(1, top) picks it (the 256 colours,
// the fraction times 256 rounded down, the top one included).
Rgb binColour(std::uint64_t count, std::uint64_t top);

// The figure of a diagram. With no completed star, the panels are empty
// and the title says so.
Figure hessFigure(const HessDiagram& diagram, const FigureTitle& title);

}  // namespace quelmar::batch
