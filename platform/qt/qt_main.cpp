// The program's entry on Qt: starts the toolkit, then hands over to the one
// application object, as the Windows start-up does. The command line is
// not passed on: the program takes no arguments, not even the toolkit's.
#include <QApplication>

#include "platform/win_app.h"
#include "qt_backend.h"

int main(int, char** argv) {
  int toolkitArgc = 1;
  char* toolkitArgv[] = {argv[0], nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  QGuiApplication::setDesktopFileName(QStringLiteral("quelmar"));
  quelmar::platform::qt::installFontSubstitutions();

  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  // InitInstance returning FALSE means start-up is over and no message loop
  // follows; either way the program ends through ExitInstance.
  app->InitInstance();
  return app->ExitInstance();
}
