// The catalogue tool's chunks of work and their ordered writing: a chunk's
// input records and output records with its counts, buffers kept for reuse,
// and a writer thread that puts the chunks' outputs out in input order
// (every chunk ready at once in one vectored write) while reading and
// transforming go on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/io/byte_stream.h"
#include "batch/shared/row_counts.h"

namespace quelmar::batch {

struct ChunkResult {
  ByteBuffer input;   // the chunk's records, kept to be reused
  ByteBuffer output;  // its output records
  RowCounts counts;
};

// Buffers that have been written out, kept for the next chunks: allocating
// fresh ones for every chunk would leave the allocator holding many. Shared
// by the reading and the writing thread.
class BufferPool {
 public:
  ByteBuffer take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    ByteBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
  }
  void give(ByteBuffer buffer) {
    // Borrowed bytes are done with (no buffer of its own to keep).
    if (buffer.borrowed()) {
      if (onBorrowedDone) onBorrowedDone(buffer.view());
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(buffer));
  }
  // Told of each borrowed buffer given back (on the thread that gives it).
  std::function<void(std::string_view)> onBorrowedDone;

 private:
  std::mutex mutex_;
  std::vector<ByteBuffer> spare_;
};

// Writes the chunks' outputs in input order on a thread of its own, so that
// reading, transforming and writing overlap: the reading thread hands over
// each chunk's work and goes on reading while earlier chunks are written.
class OrderedWriter {
 public:
  // onCallersThread: each chunk is written as it is pushed, with no thread
  // of its own (the chunks are then transformed on the caller's thread too).
  OrderedWriter(const PieceWriter& output, BufferPool& inputs, BufferPool& outputs,
                std::size_t maxQueued, bool onCallersThread = false)
      : output_(output),
        inputs_(inputs),
        outputs_(outputs),
        maxQueued_(maxQueued),
        onCallersThread_(onCallersThread) {
    if (!onCallersThread_) thread_ = std::thread([this] { run(); });
  }
  ~OrderedWriter() { stop(false); }
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Queues a chunk's work, waiting while maxQueued are queued or being
  // written. Throws what the writing has thrown.
  void push(std::future<ChunkResult> work) {
    if (onCallersThread_) {
      std::vector<ChunkResult> results;
      results.push_back(work.get());  // throws the transformation's error
      write(results);
      if (error_) std::rethrow_exception(error_);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The chunks being written count too, so that memory stays flat.
    changed_.wait(lock, [this] {
      return queue_.size() + std::max<std::size_t>(writing_, 1) <= maxQueued_ || error_;
    });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(work));
    changed_.notify_all();
  }

  // Waits until every chunk is written; returns their counts or throws the
  // first error (of a transformation or of the writing).
  RowCounts finish() {
    stop(true);
    if (error_) std::rethrow_exception(error_);
    return counts_;
  }

 private:
  // Ends the thread: after writing what is queued (write), or only waiting
  // for the queued work to end (after an error elsewhere).
  void stop(bool write) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      closing_ = true;
      discard_ = !write;
      changed_.notify_all();
    }
    thread_.join();
  }

  void run() {
    std::vector<ChunkResult> results;
    while (true) {
      std::future<ChunkResult> first;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        first = std::move(queue_.front());
        queue_.pop_front();
        writing_ = 1;
      }
      try {
        results.clear();
        results.push_back(first.get());
        // The chunks after it that are already transformed go out with it,
        // in one vectored write of about kGatheredBytes.
        std::size_t gathered = results.back().output.size();
        bool discard = false;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          while (!queue_.empty() && gathered < kGatheredBytes &&
                 queue_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            std::future<ChunkResult> ready = std::move(queue_.front());
            queue_.pop_front();
            ++writing_;
            results.push_back(ready.get());
            gathered += results.back().output.size();
          }
          discard = discard_ || error_ != nullptr;
        }
        if (discard) {
          giveBack(results);
        } else {
          write(results);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
      // Room for more work only now that these chunks' buffers are back.
      const std::lock_guard<std::mutex> lock(mutex_);
      writing_ = 0;
      changed_.notify_all();
    }
  }

  // Writes the outputs of results in one call, counts them and gives their
  // buffers back; an error is kept for the reading thread.
  void write(std::vector<ChunkResult>& results) {
    try {
      pieces_.clear();
      for (const ChunkResult& result : results) pieces_.push_back(result.output.view());
      output_(pieces_);
      for (const ChunkResult& result : results) counts_ += result.counts;
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    giveBack(results);
  }
  void giveBack(std::vector<ChunkResult>& results) {
    for (ChunkResult& result : results) {
      inputs_.give(std::move(result.input));
      outputs_.give(std::move(result.output));
    }
  }

  // Writes of a few chunks: large enough that a system call costs little,
  // small enough that the chunks' buffers soon come back to the reader.
  static constexpr std::size_t kGatheredBytes = std::size_t{1} << 20;

  const PieceWriter& output_;
  BufferPool& inputs_;
  BufferPool& outputs_;
  const std::size_t maxQueued_;
  const bool onCallersThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::future<ChunkResult>> queue_;
  std::size_t writing_ = 0;  // chunks taken from the queue and not yet written
  bool closing_ = false;
  bool discard_ = false;
  std::exception_ptr error_;
  RowCounts counts_;
  std::vector<std::string_view> pieces_;  // of the chunks being written
  std::thread thread_;
};

}  // namespace quelmar::batch
