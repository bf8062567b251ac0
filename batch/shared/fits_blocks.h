// The block FITS files are made of, for every room that writes or checks
// one (the FITS tables, the density images).
#pragma once

#include <cstddef>

namespace quelmar::batch {

// A FITS file is a sequence of blocks of this many bytes: each header and
// each data unit fills whole blocks (its fill spaces or zeros).
inline constexpr std::size_t kFitsBlockBytes = 2880;

// The end of a unit of `bytes` bytes (at least 0) rounded up to a whole
// block. The caller keeps bytes at most LLONG_MAX - kFitsBlockBytes.
constexpr long long fitsBlockEnd(long long bytes) {
  constexpr auto block = static_cast<long long>(kFitsBlockBytes);
  return (bytes + block - 1) / block * block;
}

}  // namespace quelmar::batch
