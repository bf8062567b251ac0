// The program's entry on Qt: starts the toolkit, then the window layer's
// start. The command line is not passed on: the program takes no
// arguments, not even the toolkit's.
#include <QApplication>
#include <QFileInfo>

#include "platform/win_app.h"
#include "qt_backend.h"

int main(int, char** argv) {
  int toolkitArgc = 1;
  char* toolkitArgv[] = {argv[0], nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  QGuiApplication::setDesktopFileName(QStringLiteral("quelmar"));
  quelmar::platform::qt::installFontSubstitutions();
  const QByteArray name =
      QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toLocal8Bit();
  return quelmar::platform::runApplication(name.constData());
}
