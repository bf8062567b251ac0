/*
 * Builds a figure's SVG as one string, appended from front to back: a white ground, the images, a
 * group of lines and a group of texts. That is also the painting order, since SVG draws later
 * elements on top. Each image goes through pngBytes and then base64, so the document carries its
 * pictures inside itself. Each text goes through escaped, which asks utf8Length where every
 * character ends.
 */
#include "batch/picture/svg_figure.h"

#include <algorithm>

#include "batch/picture/png_image.h"

namespace quelmar::batch {
namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four digits for every three bytes begun, so 4 bytes reserve 8 digits.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Bytes past the end count as zero bits, so the last group is still 24 bits wide.
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 digits and the rest is padding: the single byte 0x4D makes the group
      // 0x4D0000, digits 19 and 16, written "TQ==".
      text += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

// The length of the UTF-8 sequence at text[at], or 0 when it is none
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char first = byte(0);
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upward would pass U+10FFFF, so all of these give 0.
  std::size_t length = first < 0x80                    ? 1
                       : first >= 0xC2 && first < 0xE0 ? 2
                       : first >= 0xE0 && first < 0xF0 ? 3
                       : first >= 0xF0 && first < 0xF5 ? 4
                                                       : 0;
  // Must come before the checks below, which read the following bytes without looking at the
  // text's end.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  // After 0xE0, a second byte below 0xA0 is an overlong form; after 0xED, one from 0xA0 up is a
  // surrogate.
  if (length == 3 && ((first == 0xE0 && byte(1) < 0xA0) || (first == 0xED && byte(1) >= 0xA0)))
    return 0;
  // After 0xF0, a second byte below 0x90 encodes a value under U+10000; after 0xF4, one from 0x90
  // up passes U+10FFFF.
  if (length == 4 && ((first == 0xF0 && byte(1) < 0x90) || (first == 0xF4 && byte(1) >= 0x90)))
    return 0;
  return length;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = utf8Length(text, at);
    if (length == 0 || (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))) {
      out += '?';
      ++at;
      continue;
    }
    // Quotes are left alone because the result goes between tags, not into an attribute.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string svgDocument(const Figure& figure) {
  const std::string width = std::to_string(figure.width), height = std::to_string(figure.height);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
      width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
      "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (const FigureImage& image : figure.images) {
    // One PNG pixel per column and row, so the size of the data follows the source image and not
    // the rectangle it is stretched over.
    RasterImage pixels{image.columns, image.rows, image.pixels};
    svg += "<image x=\"" + std::to_string(image.x) + "\" y=\"" + std::to_string(image.y) +
           "\" width=\"" + std::to_string(image.width) + "\" height=\"" +
           std::to_string(image.height) +
           "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
           "xlink:href=\"data:image/png;base64," +
           base64(pngBytes(pixels)) + "\"/>\n";
  }
  svg += "<g stroke=\"black\" stroke-width=\"1\" shape-rendering=\"crispEdges\">\n";
  for (const FigureLine& line : figure.lines) {
    // Through the middle of its pixels, from the first one's edge to the last one's.
    const bool horizontal = line.y0 == line.y1;
    // A whole coordinate in SVG is a pixel's left or top edge, so a stroke of width 1 fills pixel
    // 5 exactly when centred on 5.5.
    const auto middle = [](int pixel) { return std::to_string(pixel) + ".5"; };
    const auto edge = [](int pixel) { return std::to_string(pixel); };
    // The ends are sorted so that the + 1 below lands on the far one.
    const int x0 = std::min(line.x0, line.x1), x1 = std::max(line.x0, line.x1);
    const int y0 = std::min(line.y0, line.y1), y1 = std::max(line.y0, line.y1);
    // A line from (10, 5) to (20, 5) runs from x 10 to 21 at y 5.5, covering pixels 10 to 20, the
    // same eleven that drawLine sets.
    svg += "<line x1=\"" + (horizontal ? edge(x0) : middle(x0)) + "\" y1=\"" +
           (horizontal ? middle(y0) : edge(y0)) + "\" x2=\"" +
           (horizontal ? edge(x1 + 1) : middle(x1)) + "\" y2=\"" +
           (horizontal ? middle(y1) : edge(y1 + 1)) + "\"/>\n";
  }
  svg +=
      "</g>\n<g font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"13px\" "
      "fill=\"black\">\n";
  for (const FigureText& text : figure.texts) {
    const char* anchor = text.anchor == FigureText::Anchor::Middle ? "middle"
                         : text.anchor == FigureText::Anchor::End  ? "end"
                                                                   : "start";
    const std::string x = std::to_string(text.x), y = std::to_string(text.y);
    svg += "<text x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"" + anchor + "\"";
    // Turned about the text's own anchor point, so text-anchor still works, now along the upward
    // baseline.
    if (text.upward) svg += " transform=\"rotate(-90 " + x + " " + y + ")\"";
    svg += ">" + escaped(text.text) + "</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace quelmar::batch
