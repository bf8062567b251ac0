/*
 * Paints a figure into an array of RGB pixels. rasterFigure fills the array with white, then draws
 * the images, the lines and the texts in that order, so lines cover images and texts darken both.
 * Pixels are then written through a Canvas, which borrows the image and drops what lies outside
 * it, so the drawing functions pass coordinates unchecked. Text positions are summed in 1/64 px
 * from the glyphs' advances and rounded to whole pixels only when used.
 */
#include "batch/picture/raster_figure.h"

#include <algorithm>

#include "batch/picture/picture_font_glyphs.h"

namespace quelmar::batch {
namespace {

const picture_font::Glyph& glyphOf(char c) {
  const auto code = static_cast<unsigned char>(c);
  // The table starts at the space, so "A" (65) is entry 33. A UTF-8 character of several bytes
  // comes out as one "?" per byte.
  return picture_font::kGlyphs[code >= 32 && code < 127 ? code - 32 : '?' - 32];
}

class Canvas {
 public:
  explicit Canvas(RasterImage& image) : image_(image) {}
  void set(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    image_.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                  static_cast<std::size_t>(x)] = colour;
  }
  // Black over the pixel by coverage (0..255).
  void darken(int x, int y, int coverage) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height || coverage == 0) return;
    Rgb& pixel =
        image_.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                      static_cast<std::size_t>(x)];
    for (std::uint8_t& channel : pixel) {
      // Adding 127 rounds the division to the nearest: channel 100 under coverage 100 gives 15627
      // / 255 = 61, where plain truncation would give 60. Coverage 255 gives 0.
      channel = static_cast<std::uint8_t>((channel * (255 - coverage) + 127) / 255);
    }
  }

 private:
  RasterImage& image_;
};

void drawImage(Canvas& canvas, const FigureImage& image) {
  if (image.columns <= 0 || image.rows <= 0) return;
  std::vector<long> columns(static_cast<std::size_t>(std::max(0, image.width)));
  for (int x = 0; x < image.width; ++x) {
    // The source column of each drawn pixel, worked out once for all rows: 3 columns over 7 pixels
    // give 0 0 0 1 1 2 2. As x stays below the width, the result stays below image.columns.
    columns[static_cast<std::size_t>(x)] = static_cast<long>(x) * image.columns / image.width;
  }
  for (int y = 0; y < image.height; ++y) {
    const long row = static_cast<long>(y) * image.rows / image.height;
    const Rgb* const source = image.pixels.data() + row * image.columns;
    for (int x = 0; x < image.width; ++x) {
      canvas.set(image.x + x, image.y + y, source[columns[static_cast<std::size_t>(x)]]);
    }
  }
}

void drawLine(Canvas& canvas, const FigureLine& line) {
  // Fills the rectangle between the two ends, both included, which is a line one pixel thick only
  // when they share an x or a y.
  for (int y = std::min(line.y0, line.y1); y <= std::max(line.y0, line.y1); ++y) {
    for (int x = std::min(line.x0, line.x1); x <= std::max(line.x0, line.x1); ++x) {
      canvas.set(x, y, {0, 0, 0});
    }
  }
}

void drawText(Canvas& canvas, const FigureText& text) {
  const int width = textWidth(text.text);
  int pen64 = 0;  // along the text, in 1/64 px
  // Half the width in 1/64 px: a width of 41 starts the pen at -1312, 20.5 px before the anchor.
  if (text.anchor == FigureText::Anchor::Middle) pen64 = -width * 32;
  if (text.anchor == FigureText::Anchor::End) pen64 = -width * 64;
  for (const char c : text.text) {
    const picture_font::Glyph& glyph = glyphOf(c);
    // Rounds to the nearest pixel, also left of the anchor: -1312 gives -1280 >> 6 = -20.
    const int pen = (pen64 + 32) >> 6;
    for (int gy = 0; gy < glyph.height; ++gy) {
      for (int gx = 0; gx < glyph.width; ++gx) {
        const int coverage = picture_font::kCoverage[glyph.offset + gy * glyph.width + gx];
        const int along = pen + glyph.left + gx;  // along the baseline
        const int across = glyph.top + gy;        // down from it
        // Turned a quarter to the left: going along the text moves up the picture, going down from
        // the baseline moves right.
        if (text.upward) {
          canvas.darken(text.x + across, text.y - along, coverage);
        } else {
          canvas.darken(text.x + along, text.y + across, coverage);
        }
      }
    }
    // The unrounded advance is added, so rounding errors do not pile up along the text.
    pen64 += glyph.advance64;
  }
}

}  // namespace

int textWidth(const std::string& text) {
  int width64 = 0;
  for (const char c : text) width64 += glyphOf(c).advance64;
  return (width64 + 32) >> 6;
}

RasterImage rasterFigure(const Figure& figure) {
  RasterImage image;
  image.width = figure.width;
  image.height = figure.height;
  image.pixels.assign(
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
      {255, 255, 255});
  Canvas canvas(image);
  for (const FigureImage& picture : figure.images) drawImage(canvas, picture);
  for (const FigureLine& line : figure.lines) drawLine(canvas, line);
  for (const FigureText& text : figure.texts) drawText(canvas, text);
  return image;
}

}  // namespace quelmar::batch
