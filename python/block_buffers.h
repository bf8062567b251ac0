// Room for the outputs of a file's blocks in the worker process that
// transforms them. A block's output of a hundred megabytes in fresh memory
// is tens of thousands of page faults (on a virtual machine, memory the host
// must hand over again), as costly as transforming the block; a worker
// transforms its blocks one after another, so a buffer given back is kept
// for the next block, for a second at most, and then freed.
#pragma once

#include <memory>

#include "batch/io/byte_buffer.h"

namespace quelmar::python {

// An empty buffer with room for about bytes (>= 0): a kept one when one is
// large enough.
std::unique_ptr<batch::ByteBuffer> takeBlockBuffer(double bytes);

// buffer kept for a later takeBlockBuffer (at most two are kept, each for a
// second), or freed. Never blocks for long: called as arrays are released.
void giveBackBlockBuffer(std::unique_ptr<batch::ByteBuffer> buffer);

}  // namespace quelmar::python
