// The program's entry on Windows: the window layer's start. The command
// line is not looked at.
#include <windows.h>

#include <cstring>

#include "platform/win_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The default application name: the program's file name, no extension.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const char* name = std::strrchr(path, '\\') != nullptr ? std::strrchr(path, '\\') + 1 : path;
  static char programName[MAX_PATH];
  lstrcpynA(programName, name, MAX_PATH);
  if (char* dot = std::strrchr(programName, '.')) *dot = '\0';
  return quelmar::platform::runApplication(programName);
}
