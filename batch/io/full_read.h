// Reading every byte asked for: the one read loop of the tool, the
// counterpart of the gathered write. Short reads and EINTR go on; the end
// of the input is told by the count, so each caller states its own rule
// (an end before the bytes a header promised is "truncated"; an end where
// a file's blocks run out is simply the end).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace quelmar::batch {

// One positioned read: like pread(2), the bytes read into into (0 at the
// end of the input), or -1 with errno set.
using PositionedRead = std::function<ssize_t(char* into, std::size_t size, long long at)>;

// Fills into from offset at (0 or more) on, through read: after short reads
// and EINTR it goes on. Returns into.size(), or fewer where the input ends
// first; -1, with errno set, on the first other error.
long long readFully(std::span<char> into, long long at, const PositionedRead& read);

// The same on the descriptor fd, at file offset at (pread).
long long readFullyAt(int fd, std::span<char> into, long long at);

// Copies the whole file at path into the descriptor fd from file offset at
// on, inside the kernel where the two files allow it (copy_file_range; a
// filesystem that shares blocks copies none), else through a buffer with
// the read and write loops. Returns the bytes copied, or -1 (nothing
// copied) when the file holds more than limit bytes. Throws CatalogueError naming path (or
// shownTarget, the name of fd's file in messages) on a read or write error.
long long copyFileInto(const std::string& path, int fd, long long at, long long limit,
                       const std::string& shownTarget);

}  // namespace quelmar::batch
