// Where the text pipeline's bytes come from, a chunk at a time: read into
// buffers of the run's own (a stream, a gzip file), or viewed where they lie
// (a mapped file), with no copy. The pipeline asks for more bytes after
// those it holds, and, once it has cut a chunk of whole records, for the
// part of a record after the cut to carry on with.
#pragma once

#include <cstddef>
#include <string_view>

#include "batch/io/byte_buffer.h"
#include "batch/io/byte_stream.h"

namespace quelmar::batch {

class BufferPool;

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Adds up to readSize (1 or more) bytes of the input after pending's own
  // to pending. Returns how many: 0 at the end of the input.
  virtual std::size_t extend(ByteBuffer& pending, std::size_t readSize) = 0;
  // The bytes of chunk after cut (cut <= chunk.size()), the start of the
  // next record, as the next pending bytes; chunk is left as it was.
  virtual ByteBuffer carryOver(const ByteBuffer& chunk, std::size_t cut, std::size_t readSize) = 0;
};

// Bytes read through read into buffers from pool. A record longer than a
// read grows its buffer by half, never far past maxRecordBytes (where the
// pipeline stops with a message).
class ReadChunkSource final : public ChunkSource {
 public:
  ReadChunkSource(const ByteReader& read, std::size_t maxRecordBytes, BufferPool& pool)
      : read_(read), maxRecordBytes_(maxRecordBytes), pool_(pool) {}
  std::size_t extend(ByteBuffer& pending, std::size_t readSize) override;
  ByteBuffer carryOver(const ByteBuffer& chunk, std::size_t cut, std::size_t readSize) override;

 private:
  const ByteReader& read_;
  std::size_t maxRecordBytes_;
  BufferPool& pool_;
};

// Bytes that lie in memory as a whole (a mapped file), each chunk a
// borrowed view of them; input outlives the source and what it hands out.
class InPlaceChunkSource final : public ChunkSource {
 public:
  explicit InPlaceChunkSource(std::string_view input) : input_(input) {}
  std::size_t extend(ByteBuffer& pending, std::size_t readSize) override;
  ByteBuffer carryOver(const ByteBuffer& chunk, std::size_t cut, std::size_t readSize) override;

 private:
  std::string_view input_;
  std::size_t pendingStart_ = 0;  // where the pending bytes start in input_
};

}  // namespace quelmar::batch
