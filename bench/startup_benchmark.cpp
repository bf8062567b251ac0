// Start-up to the first painted window: Quelmar's real shell (application
// object, template dialog, icon) beside a plain Qt dialog with the same 57
// widgets built the obvious way, each in fresh processes, in one run.
//
// Usage: startup_benchmark [RUNS]     (default 15 runs of each, alternating)
// Prints the median wall time and peak RSS of each, and their ratios.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/qt/qt_backend.h"
#include "resources/resource_ids.h"
#include "shell/transform_app.h"
#include "shell/transform_dlg.h"

extern char** environ;

namespace {

// Ends the process as soon as a window has been painted once.
class FirstPaint final : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->isWidgetType() &&
        static_cast<QWidget*>(object)->isWindow()) {
      QTimer::singleShot(0, [] { std::_Exit(0); });
    }
    return false;
  }
};

// The toolkit, with the filter that ends the process at the first paint.
struct Toolkit {
  int argc = 1;
  char name[8] = "bench";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
  FirstPaint firstPaint;
  Toolkit() { application.installEventFilter(&firstPaint); }
};

int runQuelmar() {
  Toolkit toolkit;
  quelmar::platform::qt::installFontSubstitutions();
  CTransformApp app;
  app.InitInstance();
  return 1;  // not reached: the first paint ends the process
}

int runPlainDialog() {
  Toolkit toolkit;
  QDialog dialog;
  dialog.setWindowTitle("Quelmar");
  dialog.setFixedSize(486, 257);
  // The same controls at the same pixel places, each made directly.
  const quelmar::platform::DialogTemplate* layout =
      quelmar::platform::findDialogTemplate(IDD_TRANSFORM_DIALOG);
  for (std::size_t k = 0; k < layout->controlCount; ++k) {
    const auto& c = layout->controls[k];
    QWidget* widget = nullptr;
    if (c.controlClass == quelmar::platform::ControlClass::Button) {
      widget = new QPushButton(c.text, &dialog);
    } else if (c.controlClass == quelmar::platform::ControlClass::Static) {
      widget = new QLabel(c.text, &dialog);
    } else if ((c.style & quelmar::platform::kEditMultiLine) != 0) {
      widget = new QPlainTextEdit(&dialog);
    } else {
      widget = new QLineEdit(&dialog);
    }
    widget->setGeometry(c.x * 3 / 2, c.y * 13 / 8, c.cx * 3 / 2, c.cy * 13 / 8);
  }
  dialog.exec();
  return 1;
}

struct Sample {
  double milliseconds;
  long peakKilobytes;
};

Sample runChild(const char* self, const char* mode) {
  const char* argv[] = {self, "--child", mode, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s run failed\n", mode);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(stop - start).count(), usage.ru_maxrss};
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return std::strcmp(argv[2], "quelmar") == 0 ? runQuelmar() : runPlainDialog();
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<double> quelmarTimes, plainTimes;
  std::vector<long> quelmarRss, plainRss;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  for (int k = 0; k < runs; ++k) {
    const Sample q = runChild(self, "quelmar");
    const Sample p = runChild(self, "plain");
    quelmarTimes.push_back(q.milliseconds);
    quelmarRss.push_back(q.peakKilobytes);
    plainTimes.push_back(p.milliseconds);
    plainRss.push_back(p.peakKilobytes);
  }
  const double qt = median(quelmarTimes), pt = median(plainTimes);
  const long qr = median(quelmarRss), pr = median(plainRss);
  std::printf("start-up to first paint, median of %d runs each\n", runs);
  std::printf("  quelmar shell   %7.1f ms   peak RSS %6.1f MB\n", qt,
              static_cast<double>(qr) / 1024.0);
  std::printf("  plain Qt dialog %7.1f ms   peak RSS %6.1f MB\n", pt,
              static_cast<double>(pr) / 1024.0);
  std::printf("  ratio           %7.2fx                 %6.2fx   (goal: within 1.20x)\n", qt / pt,
              static_cast<double>(qr) / static_cast<double>(pr));
  return 0;
}
