/*
 * Lengthens the pending bytes with extend and starts the next ones from a chunk's tail with
 * carryOver, either copying into pooled buffers or sliding a view along the input.
 */
#include "batch/text/text_chunk_source.h"

#include <algorithm>

#include "batch/shared/ordered_writer.h"

namespace quelmar::batch {

std::size_t ReadChunkSource::extend(ByteBuffer& pending, std::size_t readSize) {
  const std::size_t before = pending.size();
  // Read straight into the pending bytes: no copy on the way.
  if (pending.capacity() - before < readSize) {
    const std::size_t grown =
        std::max(pending.capacity() + pending.capacity() / 2, before + readSize);
    // The cap limits growth by half, yet the read always fits: capacity 100, 90 pending, readSize
    // 20 and maxRecordBytes_ 100 reserve min(150, 120) = 120.
    pending.reserve(std::max(before + readSize, std::min(grown, maxRecordBytes_ + readSize)));
  }
  char* const room = pending.room(readSize);
  const std::size_t got = read_(room, readSize);
  pending.commit(room + got);
  return got;
}

ByteBuffer ReadChunkSource::carryOver(const ByteBuffer& chunk, std::size_t cut,
                                      std::size_t readSize) {
  ByteBuffer next = pool_.take();
  // Room for the tail and a full read, so the next extend need not grow the buffer.
  next.reserve(readSize + (chunk.size() - cut));
  next.append(chunk.view().substr(cut));
  return next;
}

std::size_t InPlaceChunkSource::extend(ByteBuffer& pending, std::size_t readSize) {
  // The pending bytes grow over the next ones in place.
  const std::size_t before = pending.size();
  const std::size_t got = std::min(readSize, input_.size() - (pendingStart_ + before));
  pending = ByteBuffer::borrowing(input_.substr(pendingStart_, before + got));
  return got;
}

ByteBuffer InPlaceChunkSource::carryOver(const ByteBuffer& chunk, std::size_t cut, std::size_t) {
  // cut counts from the chunk's start: from 100, a cut at 40 of 50 bytes gives 140, and extend
  // resumes at 150.
  pendingStart_ += cut;
  return ByteBuffer::borrowing(chunk.view().substr(cut));
}

}  // namespace quelmar::batch
