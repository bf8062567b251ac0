/*
 * Redraws a line on standard error from a background thread that samples two atomic counters held
 * by reference, so both must outlive the object. The constructor starts the thread; the destructor
 * raises stopping_ under the mutex, wakes the thread, joins it and only then erases the line.
 */
#include "batch/progress_bar.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace quelmar::batch {

ProgressBar::ProgressBar(const std::atomic<long long>& done, const std::atomic<long long>& total,
                         const char* unit)
    : done_(done), total_(total), unit_(unit), thread_([this] { run(); }) {}

ProgressBar::~ProgressBar() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (drawn_) std::fprintf(stderr, "\r\033[K");
}

bool ProgressBar::wanted() {
  return isatty(STDERR_FILENO) == 1;
}

void ProgressBar::run() {
  using namespace std::chrono_literals;
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, 500ms, [this] { return stopping_; })) return;
  constexpr int kWidth = 30;
  while (!stopping_) {
    const long long done = done_.load();
    const long long total = total_.load();
    // Drawn with printf: GCC 12 at -O3 warns falsely about string appends.
    if (total > 0) {
      // Capped at 1 so that a count past the total can't overrun the bar. For 3 of 4 this is 0.75:
      // 22 marks, 8 spaces and 75%.
      const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      const int filled = static_cast<int>(fraction * kWidth);
      std::fprintf(stderr, "\r[%.*s%*s] %d%%  ", filled, "##############################",
                   kWidth - filled, "", static_cast<int>(fraction * 100));
    } else {
      std::fputc('\r', stderr);
    }
    if (std::strcmp(unit_, "bytes") == 0) {
      std::fprintf(stderr, "%lld MB\033[K", done >> 20);
    } else {
      std::fprintf(stderr, "%lld %s\033[K", done, unit_);
    }
    std::fflush(stderr);
    drawn_ = true;
    // The wait releases the mutex, which is held while drawing; stopping_ cuts it short.
    wake_.wait_for(lock, 250ms, [this] { return stopping_; });
  }
}

}  // namespace quelmar::batch
