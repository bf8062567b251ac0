// A file with no name, for the bytes a run keeps between two of its steps
// (a table on its way from one format to another): made in TMPDIR (else
// /tmp) and unlinked at once, so that nothing stays behind whatever ends
// the process, written in order and read back from its start.
#pragma once

#include <cstddef>
#include <string_view>

#include "batch/io/byte_stream.h"

namespace quelmar::batch {

class UnnamedFile {
 public:
  // Throws CatalogueError when the file cannot be made.
  UnnamedFile();
  ~UnnamedFile();
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  // Appends bytes. Throws CatalogueError (a full disk names TMPDIR).
  void write(std::string_view bytes);
  // Reads what was written from its start on: the next `capacity` bytes
  // at most into buffer each call, 0 at the end.
  std::size_t read(char* buffer, std::size_t capacity);
  ByteReader reader() {
    return [this](char* buffer, std::size_t capacity) { return read(buffer, capacity); };
  }
  long long size() const { return size_; }
  // Reads size bytes from offset at (fewer only at the end), on any thread.
  std::size_t readAt(char* buffer, std::size_t size, long long at) const;
  // Reads from the start again.
  void rewind() { readAt_ = 0; }

 private:
  int fd_ = -1;
  long long size_ = 0;
  long long readAt_ = 0;
};

}  // namespace quelmar::batch
