// A private folder for a test's files, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quelmar::batch {

struct TemporaryFolder {
  // Needs a running test, whose name goes into the folder's, as in
  // quelmar-test-4711-HoldsTheFilesBytes. What an earlier process with the same id left there is
  // cleared first.
  TemporaryFolder()
      : path(std::filesystem::temp_directory_path() /
             ("quelmar-test-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path); }
  // A copy's destructor would remove the folder under the other.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::filesystem::path path;
};

}  // namespace quelmar::batch
