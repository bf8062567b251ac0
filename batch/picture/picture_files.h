// The pictures a run writes beside its table (--plot FILE.png or .svg,
// --hess FILE.fits): their names checked before any row is read, and their
// bytes written whole at the run's end, just before the table is put in
// place, or not at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/io/output_target.h"
#include "batch/picture/hess_figure.h"

namespace quelmar::batch {

enum class PictureKind { Png, Svg };

// The kind of picture a --plot name asks for by its extension (.png, .svg,
// any case). Throws CatalogueError naming option for any other name.
PictureKind pictureKindOf(const std::string& path, const std::string& option = "--plot");
// Throws CatalogueError naming option unless path ends in .fits, .fit or
// .fts (any case).
void checkFitsImageName(const std::string& path, const std::string& option = "--hess");

// Checks that a file can be written at path: a temporary file is made
// beside it and removed again. Throws FileError ("cannot write PATH: ...").
void checkWritable(const std::string& path);

// Files written whole: each made under a temporary name by add, and put in
// place, all of them, by commit; whatever is not committed is removed.
class SideOutputs {
 public:
  // Writes bytes under a temporary name beside path. Throws FileError.
  void add(const std::string& path, const std::string& bytes);
  // Renames each into place. Throws FileError (those put in place stay).
  void commit();
  // Removes the files committed (for a run whose table then failed).
  void withdraw();

 private:
  std::vector<std::unique_ptr<OutputTarget>> targets_;
  std::vector<std::string> paths_;  // empty for one written in place (a device)
  std::size_t committed_ = 0;
};

// The bytes of the picture of kind for a diagram; a PNG deflated on up to
// threads threads.
std::string pictureBytes(PictureKind kind, const HessDiagram& diagram, const FigureTitle& title,
                         unsigned threads = 1);

}  // namespace quelmar::batch
