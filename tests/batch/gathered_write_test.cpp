/*
 * Checks that a list of text pieces reaches its destination complete and in order, and that disk
 * room claimed ahead of writing is returned. The first tests put a lambda in place of the system
 * call, so that short counts, interruptions and errors come on demand. The others write to
 * temporary files or a memory stream and read the result back. Random data comes from fixed seeds,
 * so a failure repeats from run to run.
 */
#include "batch/io/gathered_write.h"

#include "batch/io/write_ahead.h"
#include "batch/text/text_pipeline.h"
#include "in_memory_text_run.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quelmar::batch {
namespace {

// Pieces of every length from empty to a few kilobytes, more of them than
// one writev call may take.
std::vector<std::string> randomPieces(std::mt19937& random, std::size_t count) {
  std::vector<std::string> pieces(count);
  std::uniform_int_distribution<int> length(0, 3000), byte('!', '~');
  for (std::string& piece : pieces) {
    // Two separate draws: the first makes about one piece in five empty (600 of 3001 values), the
    // second sets the length of the others, so short lengths still occur.
    piece.resize(static_cast<std::size_t>(length(random) < 600 ? 0 : length(random)));
    for (char& c : piece) c = static_cast<char>(byte(random));
  }
  return pieces;
}

TEST(GatheredWrite, EveryByteInOrderThroughShortWritesAndInterruptions) {
  std::mt19937 random(11);
  const std::vector<std::string> owned = randomPieces(random, IOV_MAX + 300);
  // The views point into owned, which must stay alive and unchanged while they are in use.
  const std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string expected;
  for (const std::string& piece : owned) expected += piece;

  // The most one call takes: one byte, an odd size, whole writes.
  for (const std::size_t mostPerCall : {std::size_t{1}, std::size_t{4099}, std::size_t{1} << 30}) {
    std::string written;
    int calls = 0;
    const VectorWrite write = [&](const iovec* vectors, int count) -> ssize_t {
      EXPECT_GE(count, 1);
      EXPECT_LE(count, IOV_MAX);
      // Every third call fails before taking a byte, so the writer must offer the same bytes
      // again, neither skipping nor repeating one.
      if (++calls % 3 == 0) {
        errno = EINTR;
        return -1;
      }
      std::size_t taken = 0;
      // Takes bytes across pieces up to the cap. With 4099 and pieces of 3000 and 2000 bytes it
      // takes 3000 and then 1099, so the next call must start 1099 bytes into the second piece.
      for (int k = 0; k < count && taken < mostPerCall; ++k) {
        EXPECT_GT(vectors[k].iov_len, 0u) << "an empty piece was passed on";
        const std::size_t take = std::min(vectors[k].iov_len, mostPerCall - taken);
        written.append(static_cast<const char*>(vectors[k].iov_base), take);
        taken += take;
      }
      return static_cast<ssize_t>(taken);
    };
    ASSERT_TRUE(writeGathered(pieces, write)) << mostPerCall;
    EXPECT_EQ(written, expected) << mostPerCall;
  }
}

TEST(GatheredWrite, ErrorsAreReportedNotLooped) {
  const std::vector<std::string_view> pieces{"abc", "", "def"};
  const VectorWrite full = [](const iovec*, int) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  // Cleared first, so that the ENOSPC seen below must come from this call.
  errno = 0;
  EXPECT_FALSE(writeGathered(pieces, full));
  EXPECT_EQ(errno, ENOSPC);
  // A call that takes nothing yet reports no error would be repeated forever if it were simply
  // retried. The lambda leaves errno alone, so EIO has to be set by writeGathered.
  const VectorWrite stuck = [](const iovec*, int) -> ssize_t { return 0; };
  EXPECT_FALSE(writeGathered(pieces, stuck));
  EXPECT_EQ(errno, EIO);
  const VectorWrite never = [](const iovec*, int) -> ssize_t {
    ADD_FAILURE() << "called for nothing to write";
    return -1;
  };
  EXPECT_TRUE(writeGathered(std::vector<std::string_view>{"", ""}, never));
}

// At an offset of a file holding other bytes, in pieces of at most a few
// bytes (each placed after the last) or whole: every byte lands at its
// place, and the bytes around the range stay.
TEST(GatheredWrite, PositionalWritesLandAtTheirOffsetInPieces) {
  for (const std::size_t mostPerCall : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 30}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    // Of the 40 dots, 12 stay before the 20 bytes written and 8 after them.
    ASSERT_TRUE(writeAll(fd, std::string(40, '.')));
    ASSERT_TRUE(writeAllAt(fd, "0123456789abcdefghij", 12, mostPerCall)) << mostPerCall;
    // Offset 100 lies past the end of the file, which an empty write must not lengthen.
    ASSERT_TRUE(writeAllAt(fd, "", 100, mostPerCall)) << "nothing to write";
    // Larger than the 40 bytes expected, so that a file that grew shows in the comparison.
    std::string written(64, '\0');
    written.resize(static_cast<std::size_t>(::pread(fd, written.data(), written.size(), 0)));
    std::fclose(file);
    EXPECT_EQ(written, "............0123456789abcdefghij........") << mostPerCall;
  }
}

// What a stream already holds comes first, on a file and in memory.
TEST(GatheredWrite, StreamsKeepWhatTheyHoldFirst) {
  const std::vector<std::string_view> pieces{"two,", "", "three\n"};
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // This text may still sit in the stream's own buffer when the pieces arrive. Writing them
  // straight to the descriptor without flushing first would put them ahead of it.
  std::fputs("one,", file);
  ASSERT_TRUE(writeGathered(file, pieces));
  std::fputs("four", file);
  std::rewind(file);
  char text[64] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, got), "one,two,three\nfour");

  char* data = nullptr;
  std::size_t size = 0;
  // A memory stream has no file descriptor behind it, so a vectored system call cannot serve here.
  std::FILE* memory = open_memstream(&data, &size);
  ASSERT_NE(memory, nullptr);
  std::fputs("one,", memory);
  ASSERT_TRUE(writeGathered(memory, pieces));
  // Closing brings data and size up to date; the buffer then belongs to the caller, who frees it.
  std::fclose(memory);
  EXPECT_EQ(std::string(data, size), "one,two,three\n");
  std::free(data);
}

// A table in many small chunks on four threads: the writer gathers the
// chunks that are ready into vectored writes to a real file, and the file
// holds the same bytes as a run on one thread, written chunk by chunk.
TEST(GatheredWrite, ManyThreadsIntoAFileWriteWhatOneThreadWrites) {
  std::string table = "objID,u,g,r,i,du,dg,dr,di\n";
  std::mt19937 random(5);
  std::uniform_int_distribution<int> milli(12000, 24000);
  for (int row = 0; row < 30000; ++row) {
    table += std::to_string(row);
    // The values have two digits before the point, so six characters keep three decimals:
    // "15.250000" becomes "15.250".
    for (int k = 0; k < 4; ++k) table += "," + std::to_string(milli(random) / 1000.0).substr(0, 6);
    table += row % 7 == 0 ? ",,,,\n" : ",0.05,0.02,0.02,0.03\n";
  }
  TextRunOptions options;
  options.readBlock = 4096;
  // This reference run already reads the table both as a stream and in place, and throws if the
  // two differ.
  const std::string oneByOne = runTextInMemory(table, options).output;

  options.threads = 4;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::size_t offset = 0;
  const ByteReader read = [&](char* buffer, std::size_t capacity) {
    // At the end of the table this gives 0, which tells the pipeline that the input is over.
    const std::size_t got = std::min(capacity, table.size() - offset);
    std::memcpy(buffer, table.data() + offset, got);
    offset += got;
    return got;
  };
  const PieceWriter write = [file](std::span<const std::string_view> pieces) {
    ASSERT_TRUE(writeGathered(file, pieces));
  };
  runTextTable(read, write, options);
  ASSERT_EQ(std::fflush(file), 0);
  // One byte more than expected, so that output that is too long fails the size check instead of
  // being cut to fit.
  std::string written(oneByOne.size() + 1, '\0');
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  // Has to hold before the comparison below, as mismatch with three iterators reads as many bytes
  // of the second range as the first one has.
  ASSERT_EQ(written.size(), oneByOne.size());
  const auto differ = std::mismatch(written.begin(), written.end(), oneByOne.begin()).first;
  EXPECT_TRUE(differ == written.end())
      << "first difference at byte " << differ - written.begin() << " of " << written.size();
}

TEST(WriteAhead, RoomClaimedAheadIsGivenBackAtTheEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  struct statfs filesystem {};
  ASSERT_EQ(fstatfs(fd, &filesystem), 0);
  if (filesystem.f_type != 0xEF53) {
    std::fclose(file);
    GTEST_SKIP() << "room is claimed ahead on ext4 only";
  }
  WriteAhead ahead(fd);
  const std::string block(300'000, 'q');
  for (int k = 0; k < 10; ++k) {
    ahead.willWrite(block.size());
    ASSERT_TRUE(writeAll(fd, block));
  }
  // Gives the file's length and the bytes allocated to it; st_blocks counts units of 512 bytes,
  // including those past the end.
  const auto onDisk = [fd] {
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    return std::pair<long long, long long>(info.st_size, info.st_blocks * 512LL);
  };
  const auto [size, claimed] = onDisk();
  EXPECT_EQ(size, 3'000'000);
  // The ten blocks make 3,000,000 bytes, so more than 36,554,432 must be allocated at this point,
  // before finish.
  EXPECT_GT(claimed, size + (32LL << 20)) << "the room ahead, past the end";
  ASSERT_TRUE(ahead.finish());
  const auto [sizeAfter, used] = onDisk();
  EXPECT_EQ(sizeAfter, 3'000'000);
  // The 1 MiB of slack leaves room for rounding to whole filesystem blocks.
  EXPECT_LT(used, size + (1LL << 20)) << "the room past the end given back";
  std::fclose(file);
}

}  // namespace
}  // namespace quelmar::batch
