// A catalogue file's bytes mapped read-only, so that its chunks are read
// where they lie in the page cache, with no copy into the process.
//
// A file cut short by another program while it is mapped would raise
// SIGBUS on the pages past its new end and end the process. The handler
// maps zero pages over the rest of the mapping instead and marks it cut
// short, so that the run goes on to the end and then fails with a message,
// and nothing is committed. Faults outside every mapping go to the handler
// that was there before (or the default action), as if none were installed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace quelmar::batch {

class MappedInput {
 public:
  // Maps size bytes (> 0) of the regular file open as fd, which may be
  // closed afterwards. Returns null when the file cannot be mapped (or too
  // many are mapped at once): the caller reads it as a stream.
  static std::unique_ptr<MappedInput> map(int fd, std::size_t size);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(start_), size_}; }
  // The bytes before offset (from the file's start) will not be read
  // again: their pages leave the process (they stay in the page cache), so
  // that its memory stays flat however large the file. Thread-safe.
  void release(std::size_t offset);
  // Whether the file was cut short while mapped: then bytes() holds zeros
  // from a page on, and whatever was read from them is void.
  bool cutShort() const;

 private:
  MappedInput(void* start, std::size_t size, std::size_t length, int slot)
      : start_(start), size_(size), length_(length), slot_(slot) {}
  void* start_;
  std::size_t size_;    // the file's bytes
  std::size_t length_;  // the mapping's, whole pages
  int slot_;            // its entry in the table the SIGBUS handler reads
  std::mutex releasing_;
  std::size_t released_ = 0;  // pages before it have left
};

}  // namespace quelmar::batch
