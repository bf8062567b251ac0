#include "block_buffers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quelmar::python {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBuffersKept = 2;
constexpr auto kKeptFor = std::chrono::seconds(1);
constexpr double kLargeRoom = 4.0 * (1 << 20);  // below this, plain growth is cheap enough

struct KeptBuffer {
  std::unique_ptr<batch::ByteBuffer> buffer;
  Clock::time_point until;
};

// The kept buffers and the thread that frees them once their second is up.
// Never destroyed: the thread may outlive the module's other statics.
class BufferPool {
 public:
  static BufferPool& instance() {
    static BufferPool* pool = new BufferPool;
    return *pool;
  }

  std::unique_ptr<batch::ByteBuffer> take(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    // The smallest kept buffer with the room.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->buffer->capacity() >= bytes &&
          (best == kept_.end() || it->buffer->capacity() < best->buffer->capacity())) {
        best = it;
      }
    }
    if (best == kept_.end()) return nullptr;
    std::unique_ptr<batch::ByteBuffer> buffer = std::move(best->buffer);
    kept_.erase(best);
    return buffer;
  }

  void giveBack(std::unique_ptr<batch::ByteBuffer> buffer) {
    buffer->clear();
    std::unique_ptr<batch::ByteBuffer> dropped;
    {
      const std::lock_guard lock(mutex_);
      kept_.push_back({std::move(buffer), Clock::now() + kKeptFor});
      if (kept_.size() > kBuffersKept) {
        const auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                               [](const KeptBuffer& a, const KeptBuffer& b) {
                                                 return a.buffer->capacity() < b.buffer->capacity();
                                               });
        dropped = std::move(smallest->buffer);
        kept_.erase(smallest);
      }
      if (!freeing_) {
        freeing_ = true;
        std::thread([this] { freeWhenDue(); }).detach();
      }
    }
    changed_.notify_one();
  }  // dropped is freed here, outside the lock

 private:
  void freeWhenDue() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (kept_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto due = std::min_element(
          kept_.begin(), kept_.end(),
          [](const KeptBuffer& a, const KeptBuffer& b) { return a.until < b.until; });
      if (Clock::now() < due->until) {
        changed_.wait_until(lock, due->until);
        continue;
      }
      std::unique_ptr<batch::ByteBuffer> expired = std::move(due->buffer);
      kept_.erase(due);
      lock.unlock();
      expired.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeptBuffer> kept_;
  bool freeing_ = false;
};

// Room for bytes in a new buffer, in the kernel's usual small pages: huge
// ones, on a virtual machine whose free memory goes back to its host, are
// each fetched from the host anew, and cost more than the faults they save.
std::unique_ptr<batch::ByteBuffer> newLargeBuffer(std::size_t bytes) {
  auto buffer = std::make_unique<batch::ByteBuffer>();
  buffer->reserve(bytes);
  return buffer;
}

}  // namespace

std::unique_ptr<batch::ByteBuffer> takeBlockBuffer(double bytes) {
  if (!(bytes >= kLargeRoom) || bytes > 64.0 * (1LL << 30)) {
    return std::make_unique<batch::ByteBuffer>();
  }
  const auto room = static_cast<std::size_t>(bytes);
  std::unique_ptr<batch::ByteBuffer> kept = BufferPool::instance().take(room);
  return kept != nullptr ? std::move(kept) : newLargeBuffer(room);
}

void giveBackBlockBuffer(std::unique_ptr<batch::ByteBuffer> buffer) {
  if (buffer == nullptr) return;
  if (static_cast<double>(buffer->capacity()) < kLargeRoom) return;  // freed here
  BufferPool::instance().giveBack(std::move(buffer));
}

}  // namespace quelmar::python
