// A growable run of bytes whose new room is not filled first: the chunks of
// a catalogue are read and written straight into it, so a byte is touched
// only when it is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace quelmar::batch {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    owned_ = std::move(other.owned_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  // Bytes it does not own (a mapped file's), read in place: they must
  // outlive it. The first write into it copies them to room of its own.
  static ByteBuffer borrowing(std::string_view bytes) {
    ByteBuffer buffer;
    buffer.data_ = const_cast<char*>(bytes.data());  // never written through: capacity 0
    buffer.size_ = bytes.size();
    return buffer;
  }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }  // 0 while borrowing
  std::string_view view() const { return {data_, size_}; }
  bool empty() const { return size_ == 0; }
  bool borrowed() const { return data_ != nullptr && !owned_; }

  void clear() {
    size_ = 0;
    if (!owned_) data_ = nullptr;  // no longer borrowing
  }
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
    return data_ + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_); }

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
  // Grows its own room with realloc, which moves a large block's pages
  // rather than copying them (glibc: mremap), so that a long record's room
  // never stands twice in memory; borrowed bytes are copied into new room.
  void reallocate(std::size_t capacity) {
    if (owned_) {
      void* grown = std::realloc(owned_.get(), capacity);
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(owned_.release());
      owned_.reset(static_cast<char*>(grown));
    } else {
      std::unique_ptr<char, Free> bytes(static_cast<char*>(std::malloc(capacity)));
      if (bytes == nullptr) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(bytes.get(), data_, size_);
      owned_ = std::move(bytes);
    }
    data_ = owned_.get();
    capacity_ = capacity;
  }

  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, Free> owned_;
  char* data_ = nullptr;  // owned_, or the bytes borrowed
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quelmar::batch
