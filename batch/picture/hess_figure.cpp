/*
 * Turns a diagram's counts into images, lines and texts at fixed pixel places, without drawing
 * them. hessFigure writes the heading, takes one top count from scaleTop and hands it to both
 * panels and the colour bar, so that a colour stands for the same count in all three. Each panel
 * colours its bins through binColour, then gets its frame, ticks and labels around the image.
 */
#include "batch/picture/hess_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "batch/picture/colour_map.h"

namespace quelmar::batch {
namespace {

// The figure's layout, in pixels.
constexpr int kWidth = 1100;
constexpr int kHeight = 560;
constexpr int kPanelTop = 46;
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 440;
constexpr int kPanelLefts[kStarPanelCount] = {80, 570};
constexpr int kBarLeft = 1000;
constexpr int kBarWidth = 16;
constexpr int kTick = 5;
constexpr Rgb kWhite = {255, 255, 255};

// Where thousandth t of an axis falls along length pixels from start.
int along(const HessAxis& axis, double t, int start, int length) {
  // axis.first falls on start and axis.end() on start + length: 500 on an axis from 0 to 2000,
  // drawn over 400 pixels from 80, lands on 80 + 100 = 180. The axis must not be empty, as its
  // span divides.
  return start +
         static_cast<int>(std::lround((t - axis.first) * length / (axis.end() - axis.first)));
}

// Ticks at multiples of a round step (0.01, 0.02, 0.05, 0.1 ... mag), at
// most seven on the axis, labelled with the step's decimals. vertical:
// the ticks of a y axis at left, else of an x axis under bottom.
void addTicks(Figure& figure, const HessAxis& axis, bool vertical, int start, int length,
              int edge) {
  std::int32_t step = 10;
  // Stops at the first step whose whole-number quotient is 7 or less: a span of 2000 gives 10 for
  // a step of 200 and 4 for 500, so it takes 500. If none fits, the largest stays.
  for (const std::int32_t candidate : {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}) {
    step = candidate;
    if ((axis.end() - axis.first) / candidate <= 7) break;
  }
  const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : 2;
  // Rounds axis.first up to a multiple of step. Integer division drops the fraction toward zero,
  // which already rounds a negative value up, so the two signs differ: with step 200, 450 gives
  // 600 and -450 gives -400.
  const std::int32_t firstTick =
      (axis.first >= 0 ? (axis.first + step - 1) / step : -((-axis.first) / step)) * step;
  for (std::int32_t t = firstTick; t <= axis.end(); t += step) {
    const int at = along(axis, t, start, length);
    const std::string label = thousandthsText(t, decimals);
    if (vertical) {
      figure.lines.push_back({edge - kTick, at, edge - 1, at});
      figure.texts.push_back({edge - kTick - 3, at + 4, label, FigureText::Anchor::End});
    } else {
      figure.lines.push_back({at, edge + 1, at, edge + kTick});
      figure.texts.push_back({at, edge + kTick + 14, label, FigureText::Anchor::Middle});
    }
  }
}

// The lines lie one pixel outside the rectangle and so cover none of the image, whose last column
// is left + width - 1.
void addFrame(Figure& figure, int left, int top, int width, int height) {
  const int right = left + width, bottom = top + height;
  figure.lines.push_back({left - 1, top - 1, right, top - 1});
  figure.lines.push_back({left - 1, bottom, right, bottom});
  figure.lines.push_back({left - 1, top - 1, left - 1, bottom});
  figure.lines.push_back({right, top - 1, right, bottom});
}

void addPanel(Figure& figure, const HessPanel& panel, int left, std::uint64_t top,
              std::uint64_t stars) {
  FigureImage image{left, kPanelTop, kPanelWidth, kPanelHeight, panel.x.bins, panel.y.bins, {}};
  image.pixels.reserve(panel.counts.size());
  // The counts are taken in their stored order, so they must run row after row from the top,
  // panel.x.bins to a row, as FigureImage has its pixels.
  for (const std::uint64_t count : panel.counts) image.pixels.push_back(binColour(count, top));
  figure.images.push_back(std::move(image));
  addFrame(figure, left, kPanelTop, kPanelWidth, kPanelHeight);
  const int bottom = kPanelTop + kPanelHeight;
  addTicks(figure, panel.x, false, left, kPanelWidth, bottom);
  addTicks(figure, panel.y, true, kPanelTop, kPanelHeight, left);
  figure.texts.push_back(
      {left + kPanelWidth / 2, bottom + 38, panel.x.name, FigureText::Anchor::Middle});
  figure.texts.push_back(
      {left - 52, kPanelTop + kPanelHeight / 2, panel.y.name, FigureText::Anchor::Middle, true});
  const std::string outside =
      groupedCount(panel.outside) + " of " + groupedCount(stars) + " stars outside these axes";
  figure.texts.push_back(
      {left + kPanelWidth / 2, bottom + 58, outside, FigureText::Anchor::Middle});
}

// The colour bar: viridis from 1 star (bottom) to the top, ticks at 1, 10, 100 ...
void addColourBar(Figure& figure, std::uint64_t top) {
  FigureImage bar{kBarLeft, kPanelTop, kBarWidth, kPanelHeight, 1, 256, {}};
  // Runs downward because the first pixel is the top row, where the colour of the largest counts
  // belongs.
  for (int k = 255; k >= 0; --k) bar.pixels.push_back(kViridis[static_cast<std::size_t>(k)]);
  figure.images.push_back(std::move(bar));
  addFrame(figure, kBarLeft, kPanelTop, kBarWidth, kPanelHeight);
  const double span = std::log10(static_cast<double>(top));
  std::uint64_t value = 1;
  // The 1e-9 keeps the last tick when the logarithm of an exact power of ten comes out a hair
  // small. With top 1000, span is 3 and the ticks stand 0, 147, 293 and 440 pixels above the
  // bottom. top must be more than 1, as span divides.
  for (int power = 0; static_cast<double>(power) <= span + 1e-9; ++power, value *= 10) {
    const int at =
        kPanelTop + kPanelHeight - static_cast<int>(std::lround(power / span * kPanelHeight));
    const int right = kBarLeft + kBarWidth;
    figure.lines.push_back({right + 1, at, right + kTick, at});
    const std::string label = power <= 3 ? std::to_string(value) : "1e" + std::to_string(power);
    figure.texts.push_back({right + kTick + 3, at + 4, label});
  }
  figure.texts.push_back({kWidth - 20, kPanelTop + kPanelHeight / 2, "stars per bin",
                          FigureText::Anchor::Middle, true});
}

}  // namespace

Rgb binColour(std::uint64_t count, std::uint64_t top) {
  if (count == 0) return kWhite;
  // Zero has returned already, as it has no logarithm. Count 1 gives index 0; count 10 with top
  // 1000 gives a third of 256, rounded down to 85; a count equal to top gives 256, which the clamp
  // brings back to 255.
  const double fraction =
      std::log10(static_cast<double>(count)) / std::log10(static_cast<double>(top));
  const double scaled = std::floor(fraction * 256.0);
  const auto index = static_cast<std::size_t>(std::clamp(scaled, 0.0, 255.0));
  return kViridis[index];
}

Figure hessFigure(const HessDiagram& diagram, const FigureTitle& title) {
  Figure figure{kWidth, kHeight, {}, {}, {}};
  std::string heading = title.name + ": " + groupedCount(static_cast<std::uint64_t>(title.rows)) +
                        " rows, " + groupedCount(static_cast<std::uint64_t>(title.completed)) +
                        " completed, " + groupedCount(static_cast<std::uint64_t>(title.rejected)) +
                        " rejected";
  // The panels are still laid out in this case, with every bin white, so the heading has to
  // explain the empty picture.
  if (diagram.stars == 0) heading += " (no completed row: nothing to draw)";
  figure.texts.push_back({kWidth / 2, 24, heading, FigureText::Anchor::Middle});
  const std::uint64_t top = scaleTop(diagram);
  addPanel(figure, diagram.magnitude, kPanelLefts[0], top, diagram.stars);
  addPanel(figure, diagram.colours, kPanelLefts[1], top, diagram.stars);
  addColourBar(figure, top);
  return figure;
}

}  // namespace quelmar::batch
