// A private folder for a test's files, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quelmar::batch {

// Must be made while a test runs, since current_test_info is null otherwise. Two alive at once in
// one test would share a path.
struct TemporaryFolder {
  TemporaryFolder()
      : path(std::filesystem::temp_directory_path() /
             ("quelmar-test-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path); }
  // A copy's destructor would remove the folder under the original.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::filesystem::path path;
};

// A file's bytes, and a file written with bytes.
inline std::string readFileBytes(const std::filesystem::path& path) {
  // An empty file and one that cannot be opened both give an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes with the statement, so the bytes are written out on return.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quelmar::batch
