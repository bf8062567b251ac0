// Several chunks' outputs written with one system call, straight from their
// buffers: the writer thread takes the chunks that are ready together (up
// to about 1 MiB), with no copy through a stream's buffer.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

namespace quelmar::batch {

// One vectored write: like writev(2), returns the bytes written (possibly
// fewer than asked) or -1 with errno set.
using VectorWrite = std::function<ssize_t(const iovec* pieces, int count)>;

// Writes every byte of pieces, in order, through write: at most IOV_MAX
// pieces a call, going on after a short write and after EINTR; empty pieces
// are skipped. Returns false, with errno set, on the first other error.
bool writeGathered(std::span<const std::string_view> pieces, const VectorWrite& write);

// The same on a C stream: what the stream holds is flushed first, then the
// pieces go to its descriptor with writev(2); a stream with no descriptor
// (in memory) takes them one by one.
bool writeGathered(std::FILE* stream, std::span<const std::string_view> pieces);

// Every byte of bytes to the descriptor fd, through the same loop (after
// short writes and EINTR; no progress is an error): at its current offset,
// or at file offset `at` (>= 0; pwritev), handing the kernel at most
// mostPerCall bytes (> 0) a call. False, with errno set, on an error.
bool writeAll(int fd, std::string_view bytes);
bool writeAllAt(int fd, std::string_view bytes, long long at,
                std::size_t mostPerCall = std::numeric_limits<std::size_t>::max());

}  // namespace quelmar::batch
