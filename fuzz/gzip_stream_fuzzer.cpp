// Feeds arbitrary bytes, read in pieces of every size, to the catalogue
// tool's compressed input: a gzip stream (one or more members), a plain
// file, or something else. It must give the bytes or report a failure; and
// when the input is one or more whole members with nothing after them, it
// must give what zlib itself expands from them.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/io/compressed_input.h"
#include "catalogue/catalogue_error.h"

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  std::size_t piece;
};

long readPiece(void* context, char* buffer, std::size_t capacity) {
  auto& source = *static_cast<Source*>(context);
  const std::size_t n = std::min({capacity, source.piece, source.size - source.offset});
  std::copy_n(source.data + source.offset, n, buffer);
  source.offset += n;
  return static_cast<long>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::batch;
  // Half the runs wrap the input in a gzip member of its own, so that the
  // reader's member handling is reached often; a few bytes of the input
  // may follow it.
  std::string wrapped;
  std::string wholeMember;  // what the wrapped member holds, when nothing follows it
  bool onlyTheMember = false;
  if (size > 0 && (data[0] & 1) != 0) {
    const std::size_t tail = data[0] >> 5;  // 0 to 7 bytes after the member
    const std::size_t body = size - 1 - std::min(tail, size - 1);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string member(deflateBound(&z, body) + 32, '\0');
    z.next_in = const_cast<Bytef*>(data + 1);
    z.avail_in = static_cast<uInt>(body);
    z.next_out = reinterpret_cast<Bytef*>(member.data());
    z.avail_out = static_cast<uInt>(member.size());
    deflate(&z, Z_FINISH);
    member.resize(z.total_out);
    deflateEnd(&z);
    onlyTheMember = body == size - 1;
    wholeMember.assign(reinterpret_cast<const char*>(data) + 1, body);
    wrapped = member + std::string(reinterpret_cast<const char*>(data) + 1 + body, size - 1 - body);
    data = reinterpret_cast<const std::uint8_t*>(wrapped.data());
    size = wrapped.size();
  }
  Source source{data, size, 0, 1 + size % 13};
  CompressedInput input(&readPiece, &source, "the input");
  std::string expanded;
  char buffer[4096];
  try {
    while (const std::size_t got = input.read(buffer, 1 + size % sizeof buffer)) {
      expanded.append(buffer, got);
      if (expanded.size() > (std::size_t{64} << 20)) return 0;  // a bomb: enough seen
    }
  } catch (const catalogue::CatalogueError&) {
    return 0;
  }
  if (onlyTheMember && expanded != wholeMember) {
    std::fputs("a whole gzip member did not expand to what it holds\n", stderr);
    std::abort();
  }
  if (!wrapped.empty() && !onlyTheMember) {
    // A few bytes after the member cannot be a whole member: an error.
    std::fputs("trailing data after a gzip member was not reported\n", stderr);
    std::abort();
  }
  if (!input.gzipped() && expanded != std::string(reinterpret_cast<const char*>(data), size)) {
    std::fputs("a plain input was not passed through as it is\n", stderr);
    std::abort();
  }
  return 0;
}
