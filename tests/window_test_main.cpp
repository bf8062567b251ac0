// Entry for the window tests: a QApplication on the offscreen platform
// unless a display is chosen, and the program's application object.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "observed_app.h"
#include "platform/qt/qt_backend.h"

quelmar::testing_support::ObservedApp theApp;

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  quelmar::platform::qt::installFontSubstitutions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
