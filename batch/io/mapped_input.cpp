#include "batch/io/mapped_input.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quelmar::batch {
namespace {

// The mappings the handler guards: [start, end) of each, 0 when free.
// Fixed and lock-free, as a signal handler must read it.
struct GuardedRange {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cutShort{false};
};
constexpr std::size_t kGuardedRanges = 16;
std::array<GuardedRange, kGuardedRanges> guardedRanges;
struct sigaction previousAction {};
std::uintptr_t pageBytes = 4096;

void onBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedRange& range : guardedRanges) {
    const std::uintptr_t start = range.start.load(std::memory_order_acquire);
    const std::uintptr_t end = range.end.load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= end) continue;
    // Zeros from the faulting page to the mapping's end: the access is
    // made again on return and reads them.
    const std::uintptr_t page = address & ~(pageBytes - 1);
    if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      range.cutShort.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not a mapped catalogue's fault: the access is made again under the
  // action that was there before.
  sigaction(SIGBUS, &previousAction, nullptr);
}

bool installHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previousAction) == 0;
  });
  return installed;
}

}  // namespace

std::unique_ptr<MappedInput> MappedInput::map(int fd, std::size_t size) {
  if (size == 0 || !installHandler()) return nullptr;
  const std::size_t length = (size + pageBytes - 1) & ~(pageBytes - 1);
  void* const start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  for (std::size_t slot = 0; slot < kGuardedRanges; ++slot) {
    GuardedRange& range = guardedRanges[slot];
    std::uintptr_t free = 0;  // a free slot's end is 0 too
    if (!range.start.compare_exchange_strong(free, first, std::memory_order_acq_rel)) continue;
    range.cutShort.store(false, std::memory_order_release);
    range.end.store(first + length, std::memory_order_release);
    return std::unique_ptr<MappedInput>(
        new MappedInput(start, size, length, static_cast<int>(slot)));
  }
  munmap(start, length);
  return nullptr;
}

MappedInput::~MappedInput() {
  // Unguarded first (nothing reads the bytes any more), so that no fault at
  // these addresses, once they are reused, is taken for this file's.
  GuardedRange& range = guardedRanges[static_cast<std::size_t>(slot_)];
  range.end.store(0, std::memory_order_release);
  range.start.store(0, std::memory_order_release);
  munmap(start_, length_);
}

void MappedInput::release(std::size_t offset) {
  const std::lock_guard<std::mutex> lock(releasing_);
  const std::size_t upTo = std::min(offset, size_) & ~(pageBytes - 1);
  if (upTo <= released_) return;
  madvise(static_cast<char*>(start_) + released_, upTo - released_, MADV_DONTNEED);
  released_ = upTo;
}

bool MappedInput::cutShort() const {
  return guardedRanges[static_cast<std::size_t>(slot_)].cutShort.load(std::memory_order_acquire);
}

}  // namespace quelmar::batch
