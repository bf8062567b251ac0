// Room for a catalogue's output claimed from the filesystem ahead of its
// writes. On ext4 each page written to a file that grows claims its block
// one at a time (delayed allocation: a reservation and a quota charge per
// page); blocks allocated beforehand, past the file's end
// (fallocate with FALLOC_FL_KEEP_SIZE), skip that, which saves about a
// quarter of the system time of writing. The blocks claimed past the last
// byte are given back at the end. Only for the run's own temporary file:
// nobody else writes it, so cutting it to its size at the end loses nothing,
// and a run that fails removes it (room and all). Room is claimed only
// within the file-size limit (ulimit -f) and while the free space is many
// times the claim: a nearly full disk is never filled by it.
#pragma once

#include <cstddef>

namespace quelmar::batch {

class WriteAhead {
 public:
  // For fd (open for writing at its end); does nothing but on ext4.
  explicit WriteAhead(int fd);
  // Before writing bytes more at the end: claims room ahead when they would
  // pass what is claimed. A failure (a full disk) is left to the write.
  void willWrite(std::size_t bytes);
  // After the last write (stdio flushed): gives back the blocks claimed
  // past the end. Returns false with errno set on failure.
  bool finish();

 private:
  int fd_ = -1;  // -1: nothing to do
  bool claiming_ = false;
  long long written_ = 0;
  long long claimed_ = 0;
  bool attempted_ = false;  // room was claimed (or a claim tried): finish gives it back
};

}  // namespace quelmar::batch
