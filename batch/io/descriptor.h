// A file descriptor owned by one object: closed on every path, so that no
// failure leaks one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "catalogue/catalogue_error.h"

namespace quelmar::batch {

// Owns fd (negative: none) and closes it when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Closes now, reporting a failure (a write the system could not finish)
  // as CatalogueError naming path.
  void close(const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
      throw catalogue::CatalogueError("cannot write " + path + ": " + std::strerror(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace quelmar::batch
