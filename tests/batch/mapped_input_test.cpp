/*
 * Checks the batch tool's memory-mapped input at its limits: the bytes it shows, a file truncated
 * while mapped, pages given back to the system, and a bus error in an unrelated mapping. The
 * smaller tests write a ThreePageFile into a TemporaryFolder, map its descriptor and compare
 * bytes() with the copy kept in memory. The folder is declared first, so the descriptor is closed
 * before the folder is removed. The last test runs the whole batch twice over one CSV and compares
 * the two outputs.
 */
#include "batch/io/mapped_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// A file of three pages and a bit, opened for reading.
struct ThreePageFile {
  // The length, 3 * 4096 + 100 = 12388 bytes, ends inside a fourth page. As 4096 is not a multiple
  // of 26, the letters shift by 14 from page to page (the second begins with 'o'), so a page shown
  // in the wrong place would not compare equal.
  explicit ThreePageFile(const std::filesystem::path& path) : name(path.string()) {
    bytes.resize(3 * 4096 + 100);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + k % 26);
    const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
    fd = ::open(name.c_str(), O_RDONLY);
  }
  ~ThreePageFile() { ::close(fd); }
  std::string name;
  std::string bytes;
  int fd = -1;
};

TEST(MappedInput, HoldsTheFilesBytes) {
  const TemporaryFolder folder;
  const ThreePageFile file(folder.path / "stars.csv");
  const auto mapped = MappedInput::map(file.fd, file.bytes.size());
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->bytes(), file.bytes);
  EXPECT_FALSE(mapped->cutShort());
}

TEST(MappedInput, AFileCutShortWhileMappedReadsZerosAndIsMarked) {
  const TemporaryFolder folder;
  const ThreePageFile file(folder.path / "stars.csv");
  const auto mapped = MappedInput::map(file.fd, file.bytes.size());
  ASSERT_NE(mapped, nullptr);
  // Another program cuts the file to a page: the pages past it are gone.
  ASSERT_EQ(::truncate(file.name.c_str(), 4096), 0);
  // Offset 2 * 4096 + 5 = 8197 lies in the third page, past the new end at 4096. The mark is
  // looked at only after this read, which is what runs into the cut.
  const std::string_view bytes = mapped->bytes();
  EXPECT_EQ(bytes[2 * 4096 + 5], '\0') << "past the new end: zeros, no SIGBUS";
  EXPECT_TRUE(mapped->cutShort());
  EXPECT_EQ(bytes.substr(0, 4096), std::string_view(file.bytes).substr(0, 4096));
  // Another mapping of the same file afterwards starts unmarked.
  const auto again = MappedInput::map(file.fd, 4096);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->cutShort());
}

// The file-backed pages this process has resident, in kB.
long residentFileKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long kilobytes = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    // Only the RssFile line matches the pattern; the others leave kilobytes at -1, which is also
    // the result when the status file cannot be opened.
    if (std::sscanf(line, "RssFile: %ld kB", &kilobytes) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  return kilobytes;
}

TEST(MappedInput, PagesReleasedLeaveTheProcessAndReadTheSameAgain) {
  const TemporaryFolder folder;
  const std::string name = (folder.path / "big.csv").string();
  std::string bytes(4 << 20, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('0' + k % 10);
  writeFileBytes(name, bytes);
  const int fd = ::open(name.c_str(), O_RDONLY);
  // The mapping outlives its descriptor, so fd can be closed before the bytes are read.
  const auto mapped = MappedInput::map(fd, bytes.size());
  ::close(fd);
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->bytes(), bytes);  // every page touched
  // 4 << 20 bytes are 4096 kB, all touched by the comparison above. Asking for a drop of over 3000
  // kB leaves room for pages kept at the end and for other file pages coming in.
  const long before = residentFileKilobytes();
  mapped->release(bytes.size() - 100);
  const long after = residentFileKilobytes();
  ASSERT_GE(before, 0);
  EXPECT_LT(after, before - 3000) << "about 4 MiB of pages left";
  EXPECT_EQ(mapped->bytes(), bytes) << "read again from the page cache";
}

TEST(MappedInput, ABusErrorElsewhereStillEndsTheProcess) {
  const TemporaryFolder folder;
  const ThreePageFile file(folder.path / "stars.csv");
  const auto guarded = MappedInput::map(file.fd, file.bytes.size());
  ASSERT_NE(guarded, nullptr);
  // The statement runs in a child process. Its exit codes 3 (the set-up failed) and 0 (the read
  // went through) both fail the check on the status.
  EXPECT_EXIT(
      {
        // A mapping of the tool's own that is not guarded: its fault is not
        // the handler's to hide.
        const ThreePageFile other(folder.path / "other.bin");
        void* raw = mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, other.fd, 0);
        if (raw == MAP_FAILED || ::truncate(other.name.c_str(), 0) != 0) std::_Exit(3);
        volatile char byte = static_cast<const char*>(raw)[2 * 4096];
        (void)byte;
        std::_Exit(0);
      },
      [](int status) {
        // Killed by it, or reported by a sanitizer's own handler, which was
        // there first (it exits with 1).
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 1);
      },
      "");
}

TEST(BatchRun, AFileReadInPlaceGivesTheStreamsOutput) {
  const TemporaryFolder folder;
  const std::string input = (folder.path / "stars.csv").string();
  std::string text = "objID,u,g,r,i\n";
  for (int k = 0; k < 5000; ++k) {
    text += std::to_string(k) + ",16." + std::to_string(k % 1000) + ",15.2,14.7,14.5\n";
  }
  writeFileBytes(input, text);
  std::string outputs[2];
  for (const bool ownSignals : {true, false}) {
    BatchOptions options;
    options.input = input;
    options.output = (folder.path / (ownSignals ? "mapped.csv" : "read.csv")).string();
    options.progress = false;
    options.threads = 3;
    options.watchSignals = ownSignals;  // a run inside another program reads a stream
    EXPECT_EQ(runBatch(options).completed, 5000);
    outputs[ownSignals ? 0 : 1] = readFileBytes(options.output);
  }
  // Two empty files would be equal too; the size check rules them out.
  EXPECT_GT(outputs[0].size(), text.size());
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
}  // namespace quelmar::batch
