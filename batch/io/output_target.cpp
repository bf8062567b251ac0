#include "batch/io/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// The temporary file the signal handler removes: a path in static storage,
// set and cleared around the time the file exists.
char pendingPath[PATH_MAX + 1];
volatile sig_atomic_t pendingSet = 0;

extern "C" void removePendingAndExit(int signal) {
  if (pendingSet != 0) unlink(pendingPath);
  _exit(128 + signal);
}

void watchSignals(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  pendingSet = 1;
  struct sigaction action {};
  action.sa_handler = &removePendingAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void unwatchSignals() {
  pendingSet = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
}

// SIGINT, SIGTERM and SIGHUP held back from here to the end of the
// process: once the output is in place, a signal can no longer make the
// exit status say that it is not.
void holdTerminationSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

// The descriptor a name stands for when it names one of this process's
// own (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/PID/fd/N), else -1: such a name is written through the descriptor
// itself, at its offset (after what was written before, or appended), as
// the shell opened it, and never replaced by a new file.
int ownDescriptor(const std::string& name) {
  if (name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self}) {
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    const std::string number = name.substr(prefix.size());
    if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(number);
  }
  return -1;
}

[[noreturn]] void cannotWrite(const std::string& name) {
  throw catalogue::FileError("cannot write", name, errno);
}

// The file a path names once every symbolic link in its last part is
// followed (a dangling link names the file it would create).
std::string followLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return path;
    target.resize(static_cast<std::size_t>(length));
    if (target.front() != '/') {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  return path;
}

}  // namespace

OutputPlace outputPlaceOf(const std::string& name) {
  OutputPlace place;
  place.target = followLinks(name);
  struct stat info {};
  if (stat(place.target.c_str(), &info) == 0) {
    if (faccessat(AT_FDCWD, place.target.c_str(), W_OK, AT_EACCESS) != 0) cannotWrite(name);
    place.mode = info.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    place.mode = 0666 & ~mask;
  }
  return place;
}

OutputTarget::OutputTarget(const std::string& name, bool handleSignals,
                           const std::string& temporaryPath)
    : name_(name), handleSignals_(handleSignals) {
  if (name.empty()) throw catalogue::CatalogueError("-o needs a file name, not an empty one");
  if (const int own = ownDescriptor(name); own >= 0) {
    direct_ = true;
    written_ = target_ = name;
    const int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
    file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
      if (fd >= 0) close(fd);
      cannotWrite(name);
    }
    return;
  }
  struct stat info {};
  if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device, a FIFO, a terminal: written as it is, nothing to rename.
    direct_ = true;
    written_ = target_ = name;
    file_ = std::fopen(name.c_str(), "wb");
    if (file_ == nullptr) cannotWrite(name);
    return;
  }
  const OutputPlace place = outputPlaceOf(name);
  target_ = place.target;
  mode_ = place.mode;
  // A short name beside the target, so that a target name of NAME_MAX
  // characters still leaves room.
  const std::size_t slash = target_.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? "" : target_.substr(0, slash + 1)) + ".quelmar-XXXXXX";
  const int fd = temporaryPath.empty() ? mkstemp(pattern.data())
                                       : ::open(temporaryPath.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) cannotWrite(name);
  written_ = temporaryPath.empty() ? pattern : temporaryPath;
  if (handleSignals_) watchSignals(written_);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    unlink(written_.c_str());
    if (handleSignals_) unwatchSignals();
    cannotWrite(name);
  }
}

OutputTarget::~OutputTarget() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !direct_) {
    unlink(written_.c_str());
    if (handleSignals_) unwatchSignals();
  }
}

void OutputTarget::releaseName(std::string_view whyAFile) {
  if (direct_)
    throw catalogue::CatalogueError("cannot write " + name_ + ": " + std::string(whyAFile));
  std::fclose(file_);
  file_ = nullptr;
  unlink(written_.c_str());  // the handler still removes whatever comes to stand there
}

void OutputTarget::reclaimName() {
  if (direct_ || file_ != nullptr) {
    throw catalogue::CatalogueError("cannot write " + name_ + ": its name is not free");
  }
  const int fd = ::open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file_ == nullptr) {
    if (fd >= 0) close(fd);
    cannotWrite(name_);
  }
}

void OutputTarget::commit() {
  if (file_ != nullptr) {
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) cannotWrite(name_);
  }
  if (direct_) {
    committed_ = true;
    return;
  }
  // mkstemp makes a private file (0600): give it the target's mode, or the
  // usual mode of a new file.
  chmod(written_.c_str(), mode_);
  if (handleSignals_) holdTerminationSignals();
  if (std::rename(written_.c_str(), target_.c_str()) != 0) cannotWrite(name_);
  committed_ = true;
  if (handleSignals_) unwatchSignals();
}

}  // namespace quelmar::batch
