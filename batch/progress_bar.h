// A progress bar on standard error, for runs long enough to want one: it
// appears after half a second, redraws a few times a second, and erases
// itself when the run ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelmar::batch {

class ProgressBar {
 public:
  // done counts up to total (bytes or rows); total may be set once the run
  // knows it, and stays 0 while unknown.
  ProgressBar(const std::atomic<long long>& done, const std::atomic<long long>& total,
              const char* unit);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Whether standard error is a terminal, where a bar makes sense.
  static bool wanted();

 private:
  void run();

  const std::atomic<long long>& done_;
  const std::atomic<long long>& total_;
  const char* unit_;
  bool drawn_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace quelmar::batch
