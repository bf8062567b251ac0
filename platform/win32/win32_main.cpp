// The program's entry on Windows: hands over to the one application object.
// The command line is not looked at.
#include <windows.h>

#include "platform/win_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  // InitInstance returning FALSE means start-up is over and no message loop
  // follows; either way the program ends through ExitInstance.
  app->InitInstance();
  return app->ExitInstance();
}
