#include "batch/picture/png_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <new>
#include <string_view>
#include <vector>

namespace quelmar::batch {
namespace {

static_assert(sizeof(Rgb) == 3, "a row of pixels is its bytes");

void appendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A chunk: its length, type, data and the CRC of type and data.
void appendChunk(std::string& out, const char type[5], const std::string& data) {
  appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  const auto* crcd = reinterpret_cast<const Bytef*>(out.data() + typeAt);
  appendBigEndian32(out,
                    static_cast<std::uint32_t>(crc32(0, crcd, static_cast<uInt>(data.size() + 4))));
}

// A raw deflate stream of bytes at level 6, ended by a full flush (on a
// byte, so another stream may follow) or finished.
std::string rawDeflated(std::string_view bytes, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();  // zlib fails here only for want of memory
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != (last ? Z_STREAM_END : Z_OK)) throw std::bad_alloc();
  return out;
}

// The strips a picture's rows are deflated in.
constexpr std::size_t kStrips = 8;

// The zlib stream of rows (a whole number of rowBytes), deflated in strips.
std::string zlibStream(const std::string& rows, std::size_t rowBytes, unsigned threads) {
  const std::size_t rowCount = rows.size() / rowBytes;
  // Always as many strips, whatever the threads: the same bytes every run.
  const std::size_t strips = std::clamp<std::size_t>(rowCount / 32, 1, kStrips);
  const std::size_t stripRows = (rowCount + strips - 1) / strips;
  std::vector<std::string> parts(strips);
  std::vector<uLong> sums(strips);
  const auto deflateStrip = [&](std::size_t k) {
    const std::size_t from = std::min(rowCount, k * stripRows) * rowBytes;
    const std::size_t to = std::min(rowCount, (k + 1) * stripRows) * rowBytes;
    const std::string_view strip(rows.data() + from, to - from);
    parts[k] = rawDeflated(strip, k + 1 == strips);
    sums[k] =
        adler32(1, reinterpret_cast<const Bytef*>(strip.data()), static_cast<uInt>(strip.size()));
  };
  // Thread w deflates strips w, w + helpers, ...
  const std::size_t helpers = std::clamp<std::size_t>(threads, 1, strips);
  const auto deflateShare = [&](std::size_t first) {
    for (std::size_t k = first; k < strips; k += helpers) deflateStrip(k);
  };
  std::vector<std::future<void>> running;
  for (std::size_t w = 1; w < helpers; ++w) {
    running.push_back(std::async(std::launch::async, deflateShare, w));
  }
  deflateShare(0);
  for (std::future<void>& done : running) done.get();
  std::string stream("\x78\x9c", 2);  // deflate, 32 KiB window, the default level
  uLong sum = sums[0];
  for (std::size_t k = 0; k < strips; ++k) {
    stream += parts[k];
    if (k > 0) {
      const std::size_t length = std::min(rowCount, (k + 1) * stripRows) * rowBytes -
                                 std::min(rowCount, k * stripRows) * rowBytes;
      sum = adler32_combine(sum, sums[k], static_cast<z_off_t>(length));
    }
  }
  appendBigEndian32(stream, static_cast<std::uint32_t>(sum));
  return stream;
}

}  // namespace

std::string pngBytes(const RasterImage& given, unsigned threads) {
  RasterImage blank{1, 1, {{255, 255, 255}}};
  const RasterImage& image = given.width > 0 && given.height > 0 ? given : blank;
  std::string rows;
  rows.reserve(static_cast<std::size_t>(image.height) *
               (1 + 3 * static_cast<std::size_t>(image.width)));
  for (int y = 0; y < image.height; ++y) {
    rows += '\0';  // filter type None
    const Rgb* row =
        image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
    rows.append(reinterpret_cast<const char*>(row), 3 * static_cast<std::size_t>(image.width));
  }
  const std::string packed =
      zlibStream(rows, 1 + 3 * static_cast<std::size_t>(image.width), threads);
  std::string header;
  appendBigEndian32(header, static_cast<std::uint32_t>(image.width));
  appendBigEndian32(header, static_cast<std::uint32_t>(image.height));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace quelmar::batch
