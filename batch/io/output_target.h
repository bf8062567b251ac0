// Where -o FILE writes, and how the output appears there only whole.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quelmar::batch {

// Where an output named `name` is put when it is a regular file (new, or
// reached through symbolic links, each followed): `target`, the file
// itself, which is replaced by a rename from beside it, and `mode`, the
// mode the output gets (the file's own, or 0666 less the umask for a new
// one). Throws FileError ("cannot write NAME: Permission denied") when the
// file exists and this process may not write it, as open(2) would refuse:
// an output never replaces a file its user could not write, through
// whichever front end.
struct OutputPlace {
  std::string target;
  mode_t mode = 0;
};
OutputPlace outputPlaceOf(const std::string& name);

// The named output. For a regular file (new, or reached through symbolic
// links) the run writes a temporary file in the folder of the file itself
// and renames it over the file only when the run has succeeded; the file
// keeps its mode (a new one gets 0666 less the umask). A name of one of
// the process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
// is written through that descriptor, where it stands (a file the shell
// opened with > or >> keeps what it holds before). Anything else that
// already exists (a device, a FIFO) is written directly. While a temporary
// file exists, SIGINT, SIGTERM and SIGHUP remove it and end the program
// with status 128 + the signal; from the rename on they are held back, so
// that the exit status tells the truth about the output.
class OutputTarget {
 public:
  // handleSignals: whether SIGINT, SIGTERM and SIGHUP remove the temporary
  // file (off inside a program with handlers of its own). temporaryPath:
  // the temporary file to write (truncated if it exists), instead of a
  // fresh ".quelmar-XXXXXX" beside the target.
  explicit OutputTarget(const std::string& name, bool handleSignals = true,
                        const std::string& temporaryPath = {});
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // The open output stream; nullptr after releaseName.
  std::FILE* file() const { return file_; }
  // The path being written: the temporary file, or the target itself.
  const std::string& writtenPath() const { return written_; }
  // Whether the run writes a temporary file of its own (nobody else's).
  bool writesTemporaryFile() const { return !direct_; }

  // For a writer that creates the file itself (cfitsio): closes and removes
  // the temporary file, leaving its name to be created anew. Such a writer
  // needs a file of its own: for an output written in place (a FIFO,
  // /dev/stdout) throws CatalogueError "cannot write NAME: " and
  // whyAFile, the caller's reason.
  void releaseName(std::string_view whyAFile);
  // After releaseName, for a run that wrote a step of its own under the
  // temporary name and has taken those bytes away (opened, then removed
  // the name): opens the name anew, as file(), for the output itself. The
  // signals remove whatever stands there all along. Throws CatalogueError.
  void reclaimName();
  // Flushes, closes, and puts the output in place. Throws CatalogueError.
  void commit();

 private:
  std::string name_;     // as given
  std::string target_;   // the file the output replaces
  std::string written_;  // what is being written now
  bool direct_ = false;  // written in place (not a regular file)
  mode_t mode_ = 0;      // given to the output (outputPlaceOf)
  std::FILE* file_ = nullptr;
  bool committed_ = false;
  bool handleSignals_ = true;
};

}  // namespace quelmar::batch
