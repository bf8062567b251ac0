#include "batch/io/write_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>

namespace quelmar::batch {
namespace {

constexpr long kExt4Magic = 0xEF53;           // ext2, ext3 and ext4
constexpr long long kClaimStep = 64LL << 20;  // claimed at a time, at least
// Room is claimed ahead only while the free space is this many times the claim.
constexpr long double kFreeSpaceShare = 16;

// Whether step bytes more may be claimed at offset claimed of fd: within
// the process's file-size limit (ulimit -f), and a small part of the free
// space, so that a nearly full disk is never filled by room claimed ahead.
bool mayClaim(int fd, long long claimed, long long step) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(claimed + step) > limit.rlim_cur) {
    return false;
  }
  struct statfs filesystem {};
  if (fstatfs(fd, &filesystem) != 0) return false;
  const long double available =
      static_cast<long double>(filesystem.f_bavail) * static_cast<long double>(filesystem.f_bsize);
  return static_cast<long double>(step) * kFreeSpaceShare <= available;
}

}  // namespace

WriteAhead::WriteAhead(int fd) {
  struct statfs filesystem {};
  struct stat file {};
  if (fstatfs(fd, &filesystem) != 0 || filesystem.f_type != kExt4Magic) return;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return;
  fd_ = fd;
  claiming_ = true;
  written_ = claimed_ = static_cast<long long>(at);
}

void WriteAhead::willWrite(std::size_t bytes) {
  if (!claiming_) return;
  written_ += static_cast<long long>(bytes);
  if (written_ <= claimed_) return;
  const long long step = std::max(kClaimStep, written_ - claimed_);
  if (!mayClaim(fd_, claimed_, step)) {
    claiming_ = false;
    return;
  }
  // A claim that fails part way (the disk filled meanwhile) may keep what
  // it got: finish gives that back too.
  attempted_ = true;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, claimed_, step) != 0) {
    claiming_ = false;  // not supported here after all, or the disk is full: plain writes
    return;
  }
  claimed_ += step;
}

bool WriteAhead::finish() {
  claiming_ = false;
  if (fd_ < 0 || !attempted_) return true;
  struct stat file {};
  // Cut to its own size: the blocks past the end go back.
  return fstat(fd_, &file) == 0 && ftruncate(fd_, file.st_size) == 0;
}

}  // namespace quelmar::batch
