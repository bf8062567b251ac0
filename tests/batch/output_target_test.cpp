// The output named with -o and what a termination signal does to it: before
// the new file is in place the signal removes the temporary file and ends
// the run with 128 + the signal; once it is in place, the run ends as it
// would have (status 0), since the file is whole.
#include "batch/io/output_target.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "batch_test_support.h"

namespace quelmar::batch {
namespace {

TEST(OutputTarget, ASignalEndsTheRunOnlyBeforeTheOutputIsInPlace) {
  struct Case {
    const char* name;
    bool committed;  // whether the signal comes after the commit
    int status;      // the exit status
    const char* left;
  } cases[] = {
      {"before the commit", false, 128 + SIGTERM, "old\n"},
      {"after the commit", true, 0, "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryFolder folder;
    const std::string path = folder.path / "out.csv";
    writeFileBytes(path, "old\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OutputTarget target(path);
      std::fputs("new\n", target.file());
      if (c.committed) target.commit();
      std::raise(SIGTERM);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(readFileBytes(path), c.left);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      ++files;
    }
    EXPECT_EQ(files, 1u) << "a temporary file is left";
  }
}

}  // namespace
}  // namespace quelmar::batch
