// batch/io/, the room of bytes in and out, beneath every format's: these
// stream types, the one read loop (full_read) and the one write loop
// (gathered_write), mapped and gzip-compressed input, output targets, room
// claimed ahead of the writes, buffers and big-endian numbers. It knows no
// format and uses nothing of batch/ but the catalogue's error.
//
// The byte streams every format reads and writes through: a reader that
// fills a buffer, a writer of bytes, and a writer of pieces in order (a
// vectored write). The longest record any format holds in memory is here
// too, since a VOTable row and a text record share the bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "catalogue/catalogue_error.h"

namespace quelmar::batch {

// The longest record the tool holds in memory: a longer one (most often a
// quote that is never closed) is an error naming the line where it starts.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;

// Where a table's bytes come from: up to capacity bytes into buffer, 0 at
// the end. Throws CatalogueError when the input cannot be read (or is damaged).
using ByteReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;
// Where the output goes. Throws CatalogueError when it cannot be written.
using ByteWriter = std::function<void(std::string_view bytes)>;
// The same for pieces written in order, at best with one system call: the
// outputs of every chunk that is ready when the writer comes to them.
using PieceWriter = std::function<void(std::span<const std::string_view> pieces)>;

// A run's stop request, set from another thread (an interrupt in the
// Python process): the run stops between chunks, as after a failure, and
// writes no output. Throws CatalogueError when it is set.
inline void stopWhenAsked(const std::atomic<bool>* stop) {
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
    throw catalogue::CatalogueError("the run was interrupted");
  }
}

}  // namespace quelmar::batch
