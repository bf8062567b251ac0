#include "batch/picture/png_image.h"

#include <zlib.h>

#include <cstdint>
#include <new>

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

}  // namespace

std::string pngBytes(const RasterImage& given) {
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
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                6) != Z_OK) {
    throw std::bad_alloc();  // zlib fails here only for want of memory
  }
  packed.resize(packedSize);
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
