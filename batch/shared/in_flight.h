// The bound on what a run holds of its input at once, shared by the rooms
// whose runs read in chunks on threads (delimited text, VOTable rows).
#pragma once

#include <cstddef>

namespace quelmar::batch {

// The input that the chunks in flight share, whatever the thread count:
// the chunks are this over the threads and two, so that memory stays flat
// at any thread count.
inline constexpr std::size_t kInFlightInputBytes = std::size_t{4} << 20;

}  // namespace quelmar::batch
