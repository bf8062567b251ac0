// The one kind of failure the catalogue code reports (quelmar-batch and the
// Python package alike): a message for the user, naming the line of the
// input, the column or the option where one applies.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quelmar::catalogue {

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written: "cannot read PATH: No
// such file or directory", with the system's error number and the path,
// so that a front end can raise its own kind of file error (Python's
// FileNotFoundError, PermissionError ...).
class FileError : public CatalogueError {
 public:
  // action: "cannot read", "cannot write" ...; error: errno.
  FileError(std::string_view action, const std::string& path, int error)
      : CatalogueError(std::string(action) + " " + path + ": " + std::strerror(error)),
        path_(path),
        error_(error) {}
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_;
};

}  // namespace quelmar::catalogue
