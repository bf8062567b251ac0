// CWinApp: the application object. A program defines exactly one, as a
// static; the window layer's start-up finds it and calls InitInstance.
#pragma once

#include "cmd_target.h"
#include "window_types.h"

class CWnd;

// The platform's help command, raised by F1 in a dialog.
#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
 public:
  // appName nullptr gives the default name: the program's file name.
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;

  // The application's start-up. Return FALSE to end the program at once,
  // without a message loop.
  virtual BOOL InitInstance();
  // The exit code of the process.
  virtual int ExitInstance() { return 0; }

#if defined(_WIN32)
  // Switches on three-dimensional drawing of the controls; returns TRUE.
  BOOL Enable3dControls();
#endif
  // The icon group resource id of the program, or nullptr.
  HICON LoadIcon(UINT id) const;
  // The help command: opens the application's help file. Quelmar ships no
  // help file, so nothing visible happens.
  void OnHelp();

  // The application's name (nullptr until start-up gives the default).
  LPCSTR m_pszAppName;
  CWnd* m_pMainWnd = nullptr;

  const MessageMap& GetMessageMap() const override {
    return classMessageMap();
  }
  static const MessageMap& classMessageMap();
};

// The program's one application object, or nullptr before it is built.
CWinApp* AfxGetApp();

namespace quelmar::platform {

// The program's start, the same on every backend once its toolkit is up:
// names the application (programName when it has no name of its own), runs
// InitInstance and returns ExitInstance's exit code; 1 when the program
// defines no application object.
int runApplication(LPCSTR programName);

}  // namespace quelmar::platform
