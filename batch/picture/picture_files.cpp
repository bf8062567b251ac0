/*
 * Checks the names of a run's side files, makes a picture's bytes in memory and puts the files in
 * place in two stages. SideOutputs::add writes each file out, commit then goes through them in the
 * order added, and withdraw removes what commit finished. targets_ and paths_ keep the same order,
 * and committed_ tells how many from the front are done.
 */
#include "batch/picture/picture_files.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "batch/io/gathered_write.h"
#include "batch/picture/png_image.h"
#include "batch/picture/raster_figure.h"
#include "batch/picture/svg_figure.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// Only text is lowered, so ending must be given in lower case. The length is tested first because
// the comparison runs back from the end over all of ending and would pass the start of a shorter
// text.
bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         std::equal(ending.rbegin(), ending.rend(), text.rbegin(), [](char lower, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

}  // namespace

PictureKind pictureKindOf(const std::string& path, const std::string& option) {
  if (endsWith(path, ".png")) return PictureKind::Png;
  if (endsWith(path, ".svg")) return PictureKind::Svg;
  throw catalogue::CatalogueError(option + " " + path +
                                  ": a picture's name ends in .png or .svg, which tells its kind");
}

void checkFitsImageName(const std::string& path, const std::string& option) {
  for (const char* ending : {".fits", ".fit", ".fts"}) {
    if (endsWith(path, ending)) return;
  }
  throw catalogue::CatalogueError(option + " " + path +
                                  ": the counts are written as FITS, to a name ending in .fits");
}

void checkWritable(const std::string& path) {
  const OutputTarget probe(path, false);  // removed again as it goes
}

void SideOutputs::add(const std::string& path, const std::string& bytes) {
  auto target = std::make_unique<OutputTarget>(path, false);
  // Goes straight to the descriptor, past the stream's buffer. A target whose write fails is never
  // added to the list, so commit can't reach it.
  if (!writeAll(fileno(target->file()), bytes)) {
    throw catalogue::FileError("cannot write", path, errno);
  }
  // A new file of its own is removed again if the run fails after it is in place.
  paths_.push_back(target->writesTemporaryFile() ? path : std::string());
  targets_.push_back(std::move(target));
}

void SideOutputs::commit() {
  // committed_ moves on only after a commit returns, so when one throws, withdraw still covers
  // exactly the files before it.
  for (; committed_ < targets_.size(); ++committed_) targets_[committed_]->commit();
}

void SideOutputs::withdraw() {
  for (std::size_t k = 0; k < committed_; ++k) {
    if (!paths_[k].empty()) unlink(paths_[k].c_str());
  }
}

std::string pictureBytes(PictureKind kind, const HessDiagram& diagram, const FigureTitle& title,
                         unsigned threads) {
  const Figure figure = hessFigure(diagram, title);
  // Both kinds start from the same figure: SVG is written from it directly, while PNG needs it
  // drawn into pixels first.
  return kind == PictureKind::Svg ? svgDocument(figure) : pngBytes(rasterFigure(figure), threads);
}

}  // namespace quelmar::batch
