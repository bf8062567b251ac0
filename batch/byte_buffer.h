// A growable run of bytes whose new room is not filled first: the chunks of
// a catalogue are read and written straight into it, so a byte is touched
// only when it is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace quelmar::batch {

class ByteBuffer {
 public:
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {bytes_.get(), size_}; }
  bool empty() const { return size_ == 0; }

  void clear() { size_ = 0; }
  // Keeps the first size bytes (size <= size()).
  void truncate(std::size_t size) { size_ = std::min(size, size_); }
  // Room for capacity bytes in all; grown with an eighth to spare, so that
  // a buffer used again for work of about the same size keeps its room.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) reallocate(capacity + capacity / 8);
  }

  // Room for at least n more bytes after the content; write into it, then
  // commit the end of what was written.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) reallocate(std::max(capacity_ + capacity_ / 2, size_ + n));
    return bytes_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }

  void append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  void push_back(char c) {
    *room(1) = c;
    ++size_;
  }
  ByteBuffer& operator+=(char c) {
    push_back(c);
    return *this;
  }
  ByteBuffer& operator+=(std::string_view text) {
    append(text);
    return *this;
  }

 private:
  void reallocate(std::size_t capacity) {
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quelmar::batch
