/*
 * Hands out the bytes of an input that may be plain or gzip-compressed, telling which from its
 * first bytes. The first call of read or gzipped runs start, which samples the input into raw_ and
 * sets the mode. Plain input gives out that sample and then goes straight into the caller's
 * buffer; gzip input keeps passing through raw_ into inflateSome, member after member. Between
 * calls the unread bytes lie in raw_ from rawStart_ to rawEnd_.
 */
#include "batch/io/compressed_input.h"

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "batch/io/foreign_files.h"
#include "batch/io/full_read.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

constexpr std::size_t kRawBufferBytes = std::size_t{256} << 10;

long readDescriptor(void* context, char* buffer, std::size_t capacity) {
  return static_cast<long>(::read(*static_cast<int*>(context), buffer, capacity));
}

}  // namespace

// The context points at this object's own fd_, so reading works only while the object stays where
// it was built.
CompressedInput::CompressedInput(int fd, std::string shownName)
    : read_(&readDescriptor), context_(&fd_), fd_(fd), name_(std::move(shownName)) {}

bool isGzipFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char first[kGzipMagic.size()];
  const long long got = readFullyAt(fd, first, 0);
  ::close(fd);
  return got == static_cast<long long>(sizeof first) &&
         std::string_view(first, sizeof first) == kGzipMagic;
}

CompressedInput::CompressedInput(RawReader reader, void* context, std::string shownName)
    : read_(reader), context_(context), name_(std::move(shownName)) {}

CompressedInput::~CompressedInput() {
  if (zlib_) inflateEnd(zlib_.get());
}

void CompressedInput::fail(const std::string& why) const {
  throw catalogue::CatalogueError("cannot read " + name_ + ": " + why);
}

// capacity must not be 0, since a read of no bytes is taken as the end of the input. A reader that
// returns a negative count must leave the reason in errno.
std::size_t CompressedInput::readSome(char* into, std::size_t capacity) {
  while (true) {
    const long got = read_(context_, into, capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(std::strerror(errno));
    if (got == 0) rawAtEnd_ = true;
    rawRead_ += got;
    return static_cast<std::size_t>(got);
  }
}

// Slides the unread bytes to the front to join up the free room, then reads until atLeast are
// held, which may not exceed the size of raw_. False means the input ended first.
bool CompressedInput::fillRaw(std::size_t atLeast) {
  if (rawStart_ > 0) {
    std::memmove(raw_.data(), raw_.data() + rawStart_, rawEnd_ - rawStart_);
    rawEnd_ -= rawStart_;
    rawStart_ = 0;
  }
  while (rawEnd_ < atLeast && !rawAtEnd_) {
    rawEnd_ += readSome(reinterpret_cast<char*>(raw_.data()) + rawEnd_, raw_.size() - rawEnd_);
  }
  return rawEnd_ >= atLeast;
}

bool CompressedInput::refill() {
  return rawStart_ < rawEnd_ || fillRaw(1);
}

void CompressedInput::start() {
  raw_.resize(kRawBufferBytes);
  fillRaw(8);  // enough bytes to tell the format by, or the whole of a shorter input
  const std::string_view first(reinterpret_cast<const char*>(raw_.data()), rawEnd_);
  if (const std::optional<std::string> other = otherKindOfFile(first, name_)) fail(*other);
  if (first.substr(0, kGzipMagic.size()) != kGzipMagic) {
    mode_ = Mode::Plain;
    return;
  }
  mode_ = Mode::Gzip;
  zlib_ = std::make_unique<z_stream>();
  std::memset(zlib_.get(), 0, sizeof(z_stream));
  // 15 asks for the largest window, 32 KiB, and 16 for the gzip wrapper, so zlib also checks each
  // member's CRC and length.
  if (inflateInit2(zlib_.get(), 15 + 16) != Z_OK) fail("not enough memory to expand it");
  inMember_ = true;
}

bool CompressedInput::gzipped() {
  if (mode_ == Mode::Unknown) start();
  // At the end the mode no longer tells the format, but zlib_ exists only for gzip input.
  return mode_ == Mode::Gzip || (mode_ == Mode::Ended && zlib_ != nullptr);
}

std::size_t CompressedInput::read(char* buffer, std::size_t capacity) {
  if (mode_ == Mode::Unknown) start();
  if (capacity == 0 || mode_ == Mode::Ended) return 0;
  if (mode_ == Mode::Gzip) return inflateSome(buffer, capacity);
  if (rawStart_ < rawEnd_) {
    const std::size_t n = std::min(capacity, rawEnd_ - rawStart_);
    std::memcpy(buffer, raw_.data() + rawStart_, n);
    rawStart_ += n;
    return n;
  }
  // Plain bytes go straight into the caller's buffer.
  const std::size_t got = rawAtEnd_ ? 0 : readSome(buffer, capacity);
  if (got == 0) mode_ = Mode::Ended;
  return got;
}

std::size_t CompressedInput::inflateSome(char* buffer, std::size_t capacity) {
  z_stream& z = *zlib_;
  const auto room = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = room;
  // Goes round until something comes out, because returning 0 would tell the caller that the input
  // is over; one inflate call may take in no more than a header.
  while (z.avail_out == room) {
    if (!inMember_) {
      // After a whole member: the end of the input, or another member.
      if (!refill()) {
        mode_ = Mode::Ended;
        break;
      }
      // The second byte of a magic number may follow in the next read.
      if (rawEnd_ - rawStart_ < 2) fillRaw(2);
      // With 1000 bytes read and 200 of them still unread, the next member starts at byte 800.
      const long long at = rawRead_ - static_cast<long long>(rawEnd_ - rawStart_);
      if (rawEnd_ - rawStart_ < 2 || raw_[rawStart_] != 0x1F || raw_[rawStart_ + 1] != 0x8B) {
        fail("trailing data after the gzip stream at byte " + std::to_string(at) +
             " (not a gzip member: a damaged file, or bytes appended to it)");
      }
      inflateReset(&z);
      inMember_ = true;
      memberStart_ = at;
    }
    if (!refill()) {
      fail("the input is truncated (the gzip member that starts at byte " +
           std::to_string(memberStart_) + " ends early)");
    }
    z.next_in = raw_.data() + rawStart_;
    z.avail_in = static_cast<uInt>(rawEnd_ - rawStart_);
    const int status = inflate(&z, Z_NO_FLUSH);
    // Bytes that inflate did not take stay in raw_; after the end of a member they begin the next
    // one.
    rawStart_ = rawEnd_ - z.avail_in;
    if (status == Z_STREAM_END) {
      inMember_ = false;
    } else if (status == Z_MEM_ERROR) {
      fail("not enough memory to expand it");
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      fail(std::string("the gzip data is damaged (") + (z.msg != nullptr ? z.msg : "invalid") +
           ")");
    }
  }
  return room - z.avail_out;
}

}  // namespace quelmar::batch
