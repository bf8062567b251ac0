// Makes the README's screenshot: the real main dialog with the worked star
// typed in and transformed, grabbed to a PNG file.
//
// Usage: window_screenshot OUTPUT.png
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

#include "form_test_support.h"
#include "platform/qt/qt_backend.h"
#include "shell/transform_app.h"
#include "window_test_support.h"

CTransformApp theApp;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot OUTPUT.png\n");
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  quelmar::platform::qt::installFontSubstitutions();

  using namespace quelmar::testing_support;
  DialogUnderTest dialog;
  bool saved = false;
  runDialog(dialog, [&] {
    for (std::string_view text : kWorkedStarInputs) {
      typeText(std::string(text).c_str());
      pressKey(Qt::Key_Tab);
    }
    QTest::mouseClick(dialog.control(IDC_TRANSFORM), Qt::LeftButton);
    dialog.control(IDC_U_PRIME)->setFocus();
    QApplication::processEvents();
    saved = dialog.window()->grab().save(QString::fromLocal8Bit(argv[1]));
    dialog.templateDialog()->endModal(IDCANCEL);
  });
  return saved ? 0 : 1;
}
