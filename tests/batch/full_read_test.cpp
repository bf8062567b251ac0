// The one read loop, driven through its seam by a fake file that hands out
// one byte or an odd count at a time, is interrupted, ends early or fails;
// and the whole-file copy that the FITS row parts and Dask's blocks use.
#include "batch/io/full_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// Printable bytes from ! to z that repeat after 90, so data read from a wrong offset shows unless
// it is off by a multiple of 90. No byte is zero, which tells them from an unwritten buffer.
std::string someBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('!' + (k * 7919) % 90);
  return bytes;
}

TEST(FullRead, EveryByteThroughShortReadsInterruptionsAndTheEnd) {
  const std::string file = someBytes(10007);
  struct Case {
    const char* name;
    std::size_t mostPerCall;
    long long at;
    std::size_t wanted;
    // Less than wanted when the file ends first: from 10000, a file of 10007 bytes has 7 left.
    long long expected;  // bytes read
  } cases[] = {
      {"one byte a call", 1, 0, 3000, 3000},
      {"an odd count a call, from an offset", 4099, 17, 9000, 9000},
      {"the end comes first", 1 << 20, 10000, 100, 7},
      {"from the end itself", 333, 10007, 10, 0},
      {"nothing wanted", 5, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const PositionedRead read = [&](char* into, std::size_t size, long long at) -> ssize_t {
      EXPECT_GT(size, 0u) << "asked for nothing";
      // Each third call is interrupted before it delivers anything, so the loop has to ask again
      // for the same place.
      if (++calls % 3 == 0) {
        errno = EINTR;
        return -1;
      }
      // Returning here also keeps the subtraction below from wrapping around for an offset past
      // the end.
      if (at >= static_cast<long long>(file.size())) return 0;
      const std::size_t take =
          std::min({size, c.mostPerCall, file.size() - static_cast<std::size_t>(at)});
      std::copy_n(file.data() + at, take, into);
      return static_cast<ssize_t>(take);
    };
    std::string into(c.wanted, '\0');
    ASSERT_EQ(readFully(std::span(into.data(), into.size()), c.at, read), c.expected);
    EXPECT_EQ(into.substr(0, static_cast<std::size_t>(c.expected)),
              file.substr(static_cast<std::size_t>(std::min<long long>(c.at, 10007)),
                          static_cast<std::size_t>(c.expected)));
  }
}

TEST(FullRead, AnErrorIsReportedWithItsErrnoNotRetried) {
  int calls = 0;
  const PositionedRead failing = [&](char* into, std::size_t, long long) -> ssize_t {
    // One byte arrives before the error, and the result must still be -1, not 1. Two calls in all
    // show that EIO, unlike EINTR, ends the loop.
    if (++calls == 1) {
      into[0] = 'x';
      return 1;
    }
    errno = EIO;
    return -1;
  };
  char buffer[8];
  errno = 0;
  EXPECT_EQ(readFully(buffer, 0, failing), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls, 2);
}

TEST(FullRead, AFileIsCopiedIntoItsPlaceOrRefusedWhenTooLong) {
  const TemporaryFolder folder;
  const std::string part = folder.path / "part", target = folder.path / "target";
  const std::string bytes = someBytes(3 << 20);  // more than one buffer
  writeFileBytes(part, bytes);
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(copyFileInto(part, fd, 5, 1LL << 30, "target"), static_cast<long long>(bytes.size()));
  // The limit is one byte short of the part's size.
  EXPECT_EQ(copyFileInto(part, fd, 0, static_cast<long long>(bytes.size()) - 1, "target"), -1)
      << "a part longer than its place";
  ::close(fd);
  // The five bytes before the offset were never written and read as zeros. They also show that the
  // refused copy, aimed at offset 0, left the target alone.
  EXPECT_EQ(readFileBytes(target), std::string(5, '\0') + bytes);
  // A part that does not exist throws, while one that is too long returns -1.
  EXPECT_THROW(copyFileInto(folder.path / "missing", 1, 0, 10, "target"),
               catalogue::CatalogueError);
}

}  // namespace
}  // namespace quelmar::batch
