// The program's entry on Qt: answers --help and --version, says so in one
// line when there is no display to open (Qt itself would abort), then
// starts the toolkit and the window layer's start. Nothing else of the
// command line is passed on: the window takes no arguments, not even the
// toolkit's.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/win_app.h"
#include "qt_backend.h"
#include "qt_x11.h"

namespace {

constexpr const char* kHelpText =
    "Usage: quelmar [--help | --version]\n"
    "Opens the Quelmar window: type a star's SDSS u', g', r', i' magnitudes (and\n"
    "optionally their uncertainties), press Transform, and read its Johnson-Cousins\n"
    "U, B, V, Rc, Ic magnitudes and colours. Whole catalogues: quelmar-batch.\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

bool asked(int argc, char** argv, const char* option) {
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], option) == 0) return true;
  }
  return false;
}

// Whether Qt will look for an X11 or Wayland display (not offscreen, say).
bool needsDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  return platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
}

// The socket WAYLAND_DISPLAY names (a path, or a name in XDG_RUNTIME_DIR),
// and whether a compositor answers on it: Qt aborts when none does.
std::string waylandSocket() {
  const QByteArray name = qgetenv("WAYLAND_DISPLAY");
  if (name.startsWith('/')) return name.toStdString();
  return qgetenv("XDG_RUNTIME_DIR").toStdString() + "/" + name.toStdString();
}

bool waylandAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  if (asked(argc, argv, "--help")) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  if (asked(argc, argv, "--version")) {
    std::puts("quelmar " QUELMAR_VERSION);
    return 0;
  }
  // Held until Qt has its own connection (see X11DisplayProbe).
  std::optional<quelmar::platform::qt::X11DisplayProbe> x11Probe;
  if (needsDisplay()) {
    bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland && !waylandAnswers(waylandSocket())) {
      if (qEnvironmentVariableIsEmpty("DISPLAY") ||
          qgetenv("QT_QPA_PLATFORM").startsWith("wayland")) {
        std::fprintf(stderr,
                     "quelmar: cannot open the display WAYLAND_DISPLAY=%s (no compositor "
                     "answers at %s)\n",
                     qgetenv("WAYLAND_DISPLAY").constData(), waylandSocket().c_str());
        return 1;
      }
      // X11 is there: Qt is pointed at it rather than at the silent socket.
      wayland = false;
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (!wayland && qEnvironmentVariableIsEmpty("DISPLAY")) {
      std::fputs(
          "quelmar: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set "
          "(start it from a desktop session)\n",
          stderr);
      return 1;
    }
    if (!wayland) x11Probe.emplace();
    if (x11Probe && !x11Probe->opens()) {
      std::fprintf(stderr, "quelmar: cannot open the display DISPLAY=%s\n",
                   qgetenv("DISPLAY").constData());
      return 1;
    }
  }
  int toolkitArgc = 1;
  char* toolkitArgv[] = {argv[0], nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  x11Probe.reset();
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quelmar.Quelmar"));
  quelmar::platform::qt::installFontSubstitutions();
  const QByteArray name =
      QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toLocal8Bit();
  return quelmar::platform::runApplication(name.constData());
}
