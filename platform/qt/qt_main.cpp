// The program's entry on Qt: answers --help and --version, says so in one
// line when there is no display to open or no platform plugin that loads
// (Qt itself would abort), then
// starts the toolkit and the window layer's start. Nothing else of the
// command line is passed on: the window takes no arguments, not even the
// toolkit's.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QFileInfo>
#include <QList>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/win_app.h"
#include "qt_backend.h"
#include "qt_platform_plugin.h"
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

// The platforms Qt tries in turn, each with its ":options": QT_QPA_PLATFORM's
// list ("wayland;xcb"), else Qt's default on Linux, xcb, after Wayland where
// WAYLAND_DISPLAY or the session says Wayland. Empty elsewhere (macOS):
// Qt's own default there needs no display variable.
QList<QByteArray> platformsToTry() {
  const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
  if (!asked.isEmpty()) return asked.split(';');
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
  return {};
#else
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland") {
    return {"wayland", "xcb"};
  }
  return {"xcb"};
#endif
}

QByteArray platformName(const QByteArray& entry) {
  const qsizetype colon = entry.indexOf(':');
  return colon < 0 ? entry : entry.left(colon);
}

// The socket a Wayland client connects to: WAYLAND_DISPLAY (a path, or a
// name in XDG_RUNTIME_DIR), "wayland-0" when it is not set.
std::string waylandSocket() {
  QByteArray name = qgetenv("WAYLAND_DISPLAY");
  if (name.isEmpty()) name = "wayland-0";
  if (name.startsWith('/')) return name.toStdString();
  return qgetenv("XDG_RUNTIME_DIR").toStdString() + "/" + name.toStdString();
}

// Whether a compositor answers on `path`: Qt aborts when none does.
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

// The display variables nobody set for the platforms tried, as a message's
// words ("DISPLAY", "WAYLAND_DISPLAY or DISPLAY").
std::string unsetDisplays(const QList<QByteArray>& platforms) {
  bool x11 = false;
  bool wayland = false;
  for (const QByteArray& entry : platforms) {
    x11 = x11 || platformName(entry).startsWith("xcb");
    wayland = wayland || platformName(entry).startsWith("wayland");
  }
  if (x11 && wayland) return "WAYLAND_DISPLAY or DISPLAY";
  return wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
}

// Picks the first platform Qt can start on: its display answers (X11, or a
// Wayland compositor) and its plugin loads. Returns the message to print
// when none can (the last platform's failure that was a real attempt: a
// display variable that is not set is no attempt), else empty, with
// `chosen` the platform's QT_QPA_PLATFORM entry and `x11Probe` holding the
// X11 connection when that is X11. An empty list is left to Qt.
std::string choosePlatform(const QList<QByteArray>& platforms, QByteArray& chosen,
                           std::optional<quelmar::platform::qt::X11DisplayProbe>& x11Probe) {
  if (platforms.isEmpty()) return {};
  std::string failure;
  for (const QByteArray& entry : platforms) {
    const QByteArray name = platformName(entry);
    if (name.startsWith("wayland")) {
      const std::string socket = waylandSocket();
      if (!waylandAnswers(socket)) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
          failure = "quelmar: cannot open the display WAYLAND_DISPLAY=" +
                    qgetenv("WAYLAND_DISPLAY").toStdString() + " (no compositor answers at " +
                    socket + ")";
        }
        continue;
      }
    } else if (name.startsWith("xcb")) {
      if (qEnvironmentVariableIsEmpty("DISPLAY")) continue;
      x11Probe.emplace();
      if (!x11Probe->opens()) {
        x11Probe.reset();
        failure = "quelmar: cannot open the display DISPLAY=" + qgetenv("DISPLAY").toStdString();
        continue;
      }
    }
    const QString problem =
        quelmar::platform::qt::platformPluginProblem(QString::fromLocal8Bit(name));
    if (!problem.isEmpty()) {
      x11Probe.reset();
      failure = "quelmar: cannot load Qt's platform plugin \"" + name.toStdString() +
                "\": " + problem.toStdString();
      continue;
    }
    chosen = entry;
    return {};
  }
  if (!failure.empty()) return failure;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    return "quelmar: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set (start "
           "it from a desktop session)";
  }
  return "quelmar: cannot open a display: QT_QPA_PLATFORM=" +
         qgetenv("QT_QPA_PLATFORM").toStdString() + " needs " + unsetDisplays(platforms) +
         ", which is not set";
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
  const QList<QByteArray> platforms = platformsToTry();
  QByteArray chosen;
  const std::string failure = choosePlatform(platforms, chosen, x11Probe);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  // Qt is pointed at the platform that starts, rather than at the ones
  // before it that would fail (or warn) first.
  if (!platforms.isEmpty() && chosen != platforms.front()) qputenv("QT_QPA_PLATFORM", chosen);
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
