// A catalogue's bytes as they were written, from a file that is plain or
// gzip-compressed (told by its first bytes, not its name). A gzip file may
// hold several members one after another (as `cat a.gz b.gz` makes them);
// anything else after a member (a damaged member, text appended) is an
// error, as `gzip -t` reports it, and so is a stream cut short. Files of
// another compression or kind (bzip2, xz, zstd; ZIP, Excel, Parquet, HDF5,
// Arrow, JSON, PNG, JPEG, GIF, PDF) are refused at the start, as
// foreign_files.h tells them.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::batch {

// Where the compressed or plain bytes come from: up to capacity bytes into
// buffer; 0 at the end, -1 with errno set on a failure (EINTR is retried by
// the caller).
using RawReader = long (*)(void* context, char* buffer, std::size_t capacity);

// The first bytes of every gzip member.
inline constexpr std::string_view kGzipMagic = "\x1F\x8B";

// Whether the file at path begins as a gzip file does (whatever its name);
// false for a file that cannot be read (its run reports why).
bool isGzipFile(const std::string& path);

class CompressedInput {
 public:
  // Reads the descriptor fd (not closed here); shownName names the input
  // in messages ("standard input", a path).
  CompressedInput(int fd, std::string shownName);
  // Reads through reader(context, ...), for tests and fuzzing.
  CompressedInput(RawReader reader, void* context, std::string shownName);
  ~CompressedInput();
  CompressedInput(const CompressedInput&) = delete;
  CompressedInput& operator=(const CompressedInput&) = delete;

  // Up to capacity expanded bytes into buffer; 0 at the end. Throws
  // CatalogueError naming the input when it cannot be read, is damaged,
  // truncated, followed by trailing data, or compressed another way.
  std::size_t read(char* buffer, std::size_t capacity);
  // Whether the input is gzip-compressed (reads its first bytes if needed).
  bool gzipped();
  // Bytes of the input itself consumed so far, for a progress bar.
  long long rawBytesRead() const { return rawRead_; }

 private:
  enum class Mode { Unknown, Plain, Gzip, Ended };
  void start();
  std::size_t inflateSome(char* buffer, std::size_t capacity);
  // One read of the input into `into` (EINTR retried); 0 at its end.
  std::size_t readSome(char* into, std::size_t capacity);
  // Moves the unread raw bytes to the front and reads until at least
  // atLeast are there; false when the input ends first.
  bool fillRaw(std::size_t atLeast);
  // Refills the raw buffer when it is empty; false at the end of the input.
  bool refill();
  [[noreturn]] void fail(const std::string& why) const;

  RawReader read_;
  void* context_;
  int fd_ = -1;
  std::string name_;
  Mode mode_ = Mode::Unknown;
  std::vector<unsigned char> raw_;  // bytes read from the input, from rawStart_ to rawEnd_
  std::size_t rawStart_ = 0, rawEnd_ = 0;
  bool rawAtEnd_ = false;
  long long rawRead_ = 0;      // bytes taken from the input
  long long memberStart_ = 0;  // where the gzip member being read starts
  std::unique_ptr<z_stream> zlib_;
  bool inMember_ = false;
};

}  // namespace quelmar::batch
